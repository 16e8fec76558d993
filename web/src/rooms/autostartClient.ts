// Start at login through the shell's autostart plugin (an XDG autostart entry on Linux).
import type { Invoke } from "../shell/bridge";
import { nativeCall } from "../shell/commands";

export interface AutostartClient {
  isEnabled(): Promise<boolean>;
  enable(): Promise<void>;
  disable(): Promise<void>;
}

export function createAutostartClient(invoke: Invoke): AutostartClient {
  const call = nativeCall(invoke);
  return {
    isEnabled: async () => (await call("plugin:autostart|is_enabled")) === true,
    enable: async () => {
      await call("plugin:autostart|enable");
    },
    disable: async () => {
      await call("plugin:autostart|disable");
    },
  };
}
