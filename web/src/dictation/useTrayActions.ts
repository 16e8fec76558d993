// The tray menu's actions, inside the shell: "start-recording" starts a dictation unless one
// records; "view-history" opens History.
import { useMemo } from "react";
import type { Listen } from "../shell/bridge";
import { useShellEvent } from "../shell/useShellEvent";
import { TRAY_ACTION_EVENT, createTrayActionHandler, type TrayActionDeps } from "./globalHotkeyBridge";

export function useTrayActions(listen: Listen | null, deps: TrayActionDeps): void {
  const { isRecording, start, openHistory } = deps;
  const handle = useMemo(() => createTrayActionHandler({ isRecording, start, openHistory }), [isRecording, start, openHistory]);
  useShellEvent<unknown>(listen, TRAY_ACTION_EVENT, handle);
}
