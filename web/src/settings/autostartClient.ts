// Start at login through the shell's autostart plugin (an XDG autostart entry on Linux).
import type { Invoke } from "../shell/bridge";

export interface AutostartClient {
  isEnabled(): Promise<boolean>;
  enable(): Promise<void>;
  disable(): Promise<void>;
}

export function createAutostartClient(invoke: Invoke): AutostartClient {
  return {
    isEnabled: async () => (await invoke<unknown>("plugin:autostart|is_enabled")) === true,
    enable: async () => {
      await invoke("plugin:autostart|enable");
    },
    disable: async () => {
      await invoke("plugin:autostart|disable");
    },
  };
}
