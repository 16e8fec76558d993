// The web interface's picture of the five desktop integrations before (or without) the native
// report, and the rules for laying that report over it.
import { trimmedText } from "../runtime/trimmedText";
import { isPlainObject } from "../runtime/isPlainObject";
import { defaultHotkey } from "../hotkeys/accelerator";

export type ComponentStatusName = "available" | "unsupported" | "not_configured";

export interface ComponentStatus {
  available: boolean;
  status: ComponentStatusName;
  reason: string;
}

export interface GlobalHotkeyStatus extends ComponentStatus {
  configuredHotkey: string;
}

export interface DesktopIntegrationState {
  globalHotkey: GlobalHotkeyStatus;
  tray: ComponentStatus;
  directPaste: ComponentStatus;
  clipboardCopy: ComponentStatus;
  secureTokenStorage: ComponentStatus;
}

export type IntegrationComponent = keyof DesktopIntegrationState;

export const integrationComponents: readonly IntegrationComponent[] = [
  "globalHotkey",
  "tray",
  "directPaste",
  "clipboardCopy",
  "secureTokenStorage",
];

const statusNames: readonly ComponentStatusName[] = ["available", "unsupported", "not_configured"];

export const defaultDesktopIntegration: DesktopIntegrationState = Object.freeze({
  globalHotkey: Object.freeze({
    available: false,
    status: "unsupported",
    reason: "Global hotkey registration is not active in this build. Use the on-screen microphone button.",
    configuredHotkey: defaultHotkey,
  }),
  tray: Object.freeze({
    available: false,
    status: "unsupported",
    reason: "System tray mode is not active in this build.",
  }),
  directPaste: Object.freeze({
    available: false,
    status: "unsupported",
    reason: "Direct paste into focused applications is not active in this build. Use clipboard copy instead.",
  }),
  clipboardCopy: Object.freeze({
    available: true,
    status: "available",
    reason: "Clipboard copy is enabled for transcript results.",
  }),
  secureTokenStorage: Object.freeze({
    available: false,
    status: "unsupported",
    reason: "OS keychain integration is not active in this build. Session tokens are memory-only for this run.",
  }),
}) as DesktopIntegrationState;

export function mergeComponentStatus(native: unknown, fallback: ComponentStatus): ComponentStatus {
  if (!isPlainObject(native)) return { available: fallback.available, status: fallback.status, reason: fallback.reason };
  const status = statusNames.includes(native.status as ComponentStatusName)
    ? (native.status as ComponentStatusName)
    : fallback.status;
  const available = typeof native.available === "boolean" ? native.available : status === "available";
  return { available, status, reason: trimmedText(native.reason) ?? fallback.reason };
}

export function mergeDesktopIntegration(answer: unknown): DesktopIntegrationState {
  const d = defaultDesktopIntegration;
  if (!isPlainObject(answer)) {
    return {
      globalHotkey: { ...d.globalHotkey },
      tray: { ...d.tray },
      directPaste: { ...d.directPaste },
      clipboardCopy: { ...d.clipboardCopy },
      secureTokenStorage: { ...d.secureTokenStorage },
    };
  }
  const hotkey = answer.globalHotkey;
  return {
    globalHotkey: {
      ...mergeComponentStatus(hotkey, d.globalHotkey),
      configuredHotkey: (isPlainObject(hotkey) ? trimmedText(hotkey.configuredHotkey) : null) ?? defaultHotkey,
    },
    tray: mergeComponentStatus(answer.tray, d.tray),
    directPaste: mergeComponentStatus(answer.directPaste, d.directPaste),
    clipboardCopy: mergeComponentStatus(answer.clipboardCopy, d.clipboardCopy),
    secureTokenStorage: mergeComponentStatus(answer.secureTokenStorage, d.secureTokenStorage),
  };
}

/** The state kept when the native report could not be had: defaults, with the hotkey that was asked for. */
export function integrationWithoutReport(requestedHotkey: string): DesktopIntegrationState {
  return mergeDesktopIntegration({ globalHotkey: { configuredHotkey: requestedHotkey } });
}

export function describeComponentStatus(component: ComponentStatus): string {
  if (component.available) return component.reason ? `Available — ${component.reason}` : "Available";
  if (component.status === "not_configured") return `Not configured — ${component.reason}`;
  return `Not active — ${component.reason}`;
}
