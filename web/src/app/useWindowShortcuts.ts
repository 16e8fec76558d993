// The main window's keyboard shortcuts; the handler is made afresh for every view and room, so an
// Escape armed in one place does not carry over to the next.
import { useEffect } from "react";
import type { Navigation } from "./useNavigation";
import { createWindowKeyHandler } from "../keyboard/keyboardShortcuts";

const noCompose = () => {};

export function useWindowShortcuts(nav: Navigation, openCompose: () => void = noCompose): void {
  const { view, room, getView, navigateBack, openSettings, openHistory } = nav;
  useEffect(() => {
    const handler = createWindowKeyHandler({
      overlayOpen: () => getView() !== "record",
      navigateBack: () => navigateBack({ fromKeyboard: true }),
      openSettings: () => openSettings({ fromKeyboard: true }),
      openHistory: (_source, { focusSearch }) => openHistory({ fromKeyboard: true, focusSearch }),
      openCompose,
    });
    window.addEventListener("keydown", handler);
    return () => window.removeEventListener("keydown", handler);
  }, [view, room, getView, navigateBack, openSettings, openHistory, openCompose]);
}
