// The main window's views and where the focus goes between them: the record view (the slip),
// History and the settings with their rooms.
import { useCallback, useLayoutEffect, useMemo, useRef } from "react";
import { focusTarget } from "../keyboard/keyboardShortcuts";
import { useOwnStore, useStore } from "../state/store";
import { roomForTopic, type SettingsRoomId, type SettingsTopic } from "../rooms/settingsRooms";
import type { NavigationOrigin } from "./TopBar";

export type View = "record" | "history" | "settings";
export interface SettingsNavigation {
  room: SettingsRoomId | null;
  revision: number;
}
interface PendingFocus {
  kind: "heading" | "roomRow";
  room?: SettingsRoomId | null;
  fromKeyboard: boolean;
}
interface NavigationState {
  view: View;
  settingsNavigation: SettingsNavigation;
}

/** Focus on the next frame, drawn visibly only for keyboard users. */
function focusLater(get: () => HTMLElement | null | undefined, fromKeyboard = false) {
  requestAnimationFrame(() => focusNow(get(), fromKeyboard));
}
function focusNow(el: HTMLElement | null | undefined, fromKeyboard: boolean) {
  if (!el || !el.isConnected) return;
  el.focus({ focusVisible: fromKeyboard } as FocusOptions);
  if (fromKeyboard) el.setAttribute("data-focus-visible", "");
  else el.removeAttribute("data-focus-visible");
}

export function useNavigation() {
  const store = useOwnStore<NavigationState>(() => ({ view: "record", settingsNavigation: { room: null, revision: 0 } }));
  const { view, settingsNavigation } = useStore(store);
  const pendingFocus = useRef<PendingFocus | null>(null);
  const historyReturnFocus = useRef<HTMLElement | null>(null);
  const backFromKeyboard = useRef(false);
  const historyButtonRef = useRef<HTMLButtonElement>(null);
  const settingsButtonRef = useRef<HTMLButtonElement>(null);
  const overlayHeadingRef = useRef<HTMLHeadingElement>(null);
  const historySearchRef = useRef<HTMLInputElement>(null);
  const roomRowRefs = useRef<Partial<Record<SettingsRoomId, HTMLButtonElement | null>>>({});
  const shortcutsDialogRef = useRef<HTMLDialogElement>(null);

  const getView = useCallback(() => store.get().view, [store]);
  const setView = useCallback((next: View) => store.set({ view: next }), [store]);
  const bumpRoom = useCallback(
    (room: SettingsRoomId | null) => store.set((s) => ({ settingsNavigation: { room, revision: s.settingsNavigation.revision + 1 } })),
    [store],
  );

  const openSettingsRoom = useCallback(
    (room: SettingsRoomId | null, { fromKeyboard }: NavigationOrigin = { fromKeyboard: false }) => {
      pendingFocus.current = { kind: "heading", fromKeyboard };
      bumpRoom(room);
      setView("settings");
    },
    [bumpRoom, setView],
  );
  const openSettings = useCallback((origin: NavigationOrigin = { fromKeyboard: false }) => openSettingsRoom(null, origin), [openSettingsRoom]);
  const openSettingsFor = useCallback(
    (topic: SettingsTopic, origin: NavigationOrigin = { fromKeyboard: false }) => openSettingsRoom(roomForTopic[topic], origin),
    [openSettingsRoom],
  );
  const openHistory = useCallback(
    ({ focusSearch = false, fromKeyboard = false }: { focusSearch?: boolean; fromKeyboard?: boolean } = {}) => {
      const current = store.get().view;
      if (current !== "history") {
        const active = typeof document !== "undefined" ? document.activeElement : null;
        historyReturnFocus.current =
          current === "record" && active instanceof HTMLElement && active !== document.body ? active : historyButtonRef.current;
      }
      pendingFocus.current = focusSearch ? null : { kind: "heading", fromKeyboard };
      setView("history");
      if (focusSearch) focusLater(() => historySearchRef.current, fromKeyboard);
    },
    [store, setView],
  );
  const returnToDictation = useCallback(
    ({ fromKeyboard = false }: { fromKeyboard?: boolean } = {}) => {
      backFromKeyboard.current = fromKeyboard;
      const current = store.get().view;
      const leavingHistory = current === "history";
      const leavingSettings = current === "settings";
      const target = leavingHistory ? (historyReturnFocus.current ?? historyButtonRef.current) : settingsButtonRef.current;
      pendingFocus.current = null;
      setView("record");
      if (leavingHistory) historyReturnFocus.current = null;
      if (leavingSettings) bumpRoom(null);
      focusLater(() => (target && target.isConnected ? target : settingsButtonRef.current), fromKeyboard);
    },
    [store, setView, bumpRoom],
  );
  const navigateBack = useCallback(
    ({ fromKeyboard = false }: { fromKeyboard?: boolean } = {}) => {
      backFromKeyboard.current = fromKeyboard;
      const { view: current, settingsNavigation: nav } = store.get();
      if (current === "settings" && nav.room !== null) {
        pendingFocus.current = { kind: "roomRow", room: nav.room, fromKeyboard };
        bumpRoom(null);
        return;
      }
      returnToDictation();
    },
    [store, bumpRoom, returnToDictation],
  );

  // the focus service, right after the screen is updated
  useLayoutEffect(() => {
    const request = pendingFocus.current;
    if (view === "record" || !request) return;
    const row = request.kind === "roomRow" && request.room ? roomRowRefs.current[request.room] : null;
    const target = focusTarget({ pendingKind: request.kind, roomRowAvailable: view === "settings" && Boolean(row?.isConnected) });
    focusNow(target === "roomRow" ? row : overlayHeadingRef.current, request.fromKeyboard);
    pendingFocus.current = null;
  }, [view, settingsNavigation]);

  return useMemo(
    () => ({
      view,
      room: settingsNavigation.room,
      settingsNavigation,
      getView,
      setView,
      openSettings,
      openSettingsRoom,
      openSettingsFor,
      openHistory,
      returnToDictation,
      navigateBack,
      refs: { historyButtonRef, settingsButtonRef, overlayHeadingRef, historySearchRef, roomRowRefs, shortcutsDialogRef },
    }),
    [view, settingsNavigation, getView, setView, openSettings, openSettingsRoom, openSettingsFor, openHistory, returnToDictation, navigateBack],
  );
}

export type Navigation = ReturnType<typeof useNavigation>;
