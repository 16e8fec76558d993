// The nine settings rooms, the capabilities they offer (what the search matches) and the search.
import { currentPlatformText } from "../runtime/platformText";

export { currentPlatformText };

export const settingsRoomIds = [
  "account",
  "general",
  "languageModes",
  "hotkey",
  "output",
  "privacyHistory",
  "words",
  "connectedAdvanced",
  "about",
] as const;
export type SettingsRoomId = (typeof settingsRoomIds)[number];

export const roomTitles: Readonly<Record<SettingsRoomId, string>> = {
  account: "Account",
  general: "General",
  languageModes: "Language & modes",
  hotkey: "Hotkey",
  output: "Output",
  privacyHistory: "Privacy & History",
  words: "Words",
  connectedAdvanced: "Connected & advanced",
  about: "About",
};

export type SettingsTopic = "language" | "hotkey" | "history" | "words";

export const roomForTopic: Readonly<Record<SettingsTopic, SettingsRoomId>> = {
  language: "languageModes",
  hotkey: "hotkey",
  history: "privacyHistory",
  words: "words",
};

export interface SettingsCapability {
  id: string;
  label: string;
  keywords: readonly string[];
}

export interface SettingsRoomDefinition {
  id: SettingsRoomId;
  title: string;
  capabilities: readonly string[];
}

/** The start-at-login label in the words of the platform; Linux and macOS both start at log-in. */
export function autostartLabel(platformText: string | null | undefined): string {
  const windows = /win(dows|32|64)/i.test(platformText ?? "");
  return windows ? "Start Murvo when Windows starts" : "Start Murvo when I log in";
}

const capabilityList = (autostart: string): SettingsCapability[] => [
  { id: "profile", label: "Profile", keywords: ["account", "email", "plan"] },
  { id: "web-dashboard", label: "Open web dashboard", keywords: ["website", "browser", "online account"] },
  { id: "devices", label: "Devices", keywords: ["computers", "sessions", "registered devices"] },
  { id: "sign-out", label: "Sign out", keywords: ["log out", "logout"] },
  { id: "settings-sync", label: "Settings sync", keywords: ["synchronize", "cloud settings"] },
  { id: "spoken-language", label: "Spoken language", keywords: ["dictation language", "english", "hebrew", "russian", "auto detect"] },
  { id: "mode-select", label: "Mode", keywords: ["dictation mode", "exact", "clean", "translate"] },
  { id: "output-language", label: "Write in", keywords: ["output language", "translation language", "translate to"] },
  { id: "hotkey-capture", label: "Hotkey", keywords: ["keyboard shortcut", "key combination", "shortcut"] },
  { id: "hotkey-behavior", label: "Behavior", keywords: ["push to talk", "hold", "toggle", "auto stop"] },
  { id: "silence-sensitivity", label: "Silence sensitivity", keywords: ["pause", "auto stop", "noise"] },
  {
    id: "autostart",
    label: autostart,
    keywords: ["startup", "start with windows", "boot", "login", "launch", "on turn on", "autostart"],
  },
  {
    id: "interface-language",
    label: "Interface language",
    keywords: ["ui language", "display language", "app language", "english", "hebrew", "russian"],
  },
  { id: "paste-behavior", label: "Paste behavior", keywords: ["direct paste", "clipboard", "preview"] },
  { id: "auto-copy", label: "Always copy the result to clipboard", keywords: ["copy automatically", "clipboard backup"] },
  { id: "test-paste", label: "Test paste", keywords: ["try paste", "check paste"] },
  { id: "history-toggle", label: "Save dictations to History", keywords: ["store history", "recording history", "retention"] },
  { id: "privacy-receipts", label: "Privacy receipts", keywords: ["audio deletion", "privacy report", "data use"] },
  { id: "privacy-actions", label: "Privacy & data", keywords: ["delete local data", "wipe data", "reset data"] },
  { id: "consent-preferences", label: "Privacy preferences", keywords: ["consent", "analytics", "privacy choices"] },
  { id: "custom-dictionary", label: "Custom dictionary", keywords: ["vocabulary", "names", "terms", "spelling"] },
  { id: "text-snippets", label: "Text snippets", keywords: ["saved text", "phrases", "expansion"] },
  { id: "telegram", label: "Mobile via Telegram", keywords: ["telegram bot", "phone", "mobile dictation"] },
  { id: "streaming-transcription", label: "Live transcript", keywords: ["streaming transcription", "live dictation", "realtime"] },
  { id: "voice-commands", label: "Voice commands", keywords: ["spoken commands", "scratch that", "new line", "punctuation"] },
  { id: "quiet-mode", label: "Quiet setting", keywords: ["quiet mode", "hide tips", "minimal"] },
  { id: "smart-suggestions", label: "Show more rewrite options by default", keywords: ["smart suggestions", "rewrites", "transforms"] },
  { id: "app-rules", label: "Custom app rules", keywords: ["app suggestions", "window aware", "selected text"] },
  { id: "voice-library-backup", label: "Back up your voice profile", keywords: ["voice library", "backup code", "restore voice profile"] },
  { id: "compose", label: "Compose", keywords: ["long draft", "dictated sections", "message"] },
  { id: "backend-status", label: "Service status", keywords: ["backend", "connection", "connected", "unreachable"] },
  { id: "reset-settings", label: "Reset all settings", keywords: ["defaults", "clear settings", "start over"] },
  { id: "developer-options", label: "Developer options", keywords: ["backend url", "session token", "development"] },
  { id: "capability-status", label: "Capabilities", keywords: ["desktop integration", "tray", "clipboard", "permissions"] },
  { id: "benchmark", label: "Recent latency", keywords: ["benchmark", "speed", "performance", "timings"] },
  { id: "version", label: "Version", keywords: ["app version", "build"] },
  { id: "update-state", label: "Update", keywords: ["upgrade", "new version", "check for updates"] },
  { id: "changelog", label: "Changelog", keywords: ["release notes", "what's new", "changes"] },
  { id: "keyboard-shortcuts", label: "Keyboard shortcuts", keywords: ["keys", "hotkeys", "commands"] },
  { id: "privacy-policy", label: "Privacy policy", keywords: ["legal", "data policy"] },
];

const roomCapabilities: Readonly<Record<SettingsRoomId, readonly string[]>> = {
  account: ["profile", "web-dashboard", "devices", "sign-out", "settings-sync"],
  general: ["autostart", "interface-language"],
  languageModes: ["spoken-language", "mode-select", "output-language"],
  hotkey: ["hotkey-capture", "hotkey-behavior", "silence-sensitivity"],
  output: ["paste-behavior", "auto-copy", "test-paste"],
  privacyHistory: ["history-toggle", "privacy-receipts", "privacy-actions", "consent-preferences"],
  words: ["custom-dictionary", "text-snippets"],
  connectedAdvanced: [
    "telegram",
    "streaming-transcription",
    "voice-commands",
    "quiet-mode",
    "smart-suggestions",
    "app-rules",
    "voice-library-backup",
    "compose",
    "backend-status",
    "reset-settings",
    "developer-options",
    "capability-status",
    "benchmark",
  ],
  about: ["version", "update-state", "changelog", "keyboard-shortcuts", "privacy-policy"],
};

export const settingsRooms: readonly SettingsRoomDefinition[] = settingsRoomIds.map((id) => ({
  id,
  title: roomTitles[id],
  capabilities: roomCapabilities[id],
}));

/** The 40 capabilities, with the start-at-login label of the given platform. */
export function settingsCapabilities(platformText: string = currentPlatformText()): readonly SettingsCapability[] {
  return capabilityList(autostartLabel(platformText));
}

export interface SettingsSearchGroup {
  room: SettingsRoomId;
  roomTitle: string;
  capabilities: { capability: string; label: string }[];
}

/** Rooms in display order with the capabilities whose label or a keyword holds the query; an empty query gives none. */
export function searchSettings(query: string, platformText: string = currentPlatformText()): SettingsSearchGroup[] {
  const needle = query.trim().toLowerCase();
  if (needle === "") return [];
  const byId = new Map(settingsCapabilities(platformText).map((c) => [c.id, c]));
  const groups: SettingsSearchGroup[] = [];
  for (const room of settingsRooms) {
    const hits = room.capabilities
      .map((id) => byId.get(id))
      .filter((c): c is SettingsCapability => c !== undefined)
      .filter((c) => c.label.toLowerCase().includes(needle) || c.keywords.some((k) => k.includes(needle)))
      .map((c) => ({ capability: c.id, label: c.label }));
    if (hits.length > 0) groups.push({ room: room.id, roomTitle: room.title, capabilities: hits });
  }
  return groups;
}

export interface SettingsNavigationState {
  room: SettingsRoomId | null;
  revision: number;
}

export const initialSettingsNavigation: SettingsNavigationState = { room: null, revision: 0 };

/** Every navigation, also to the room already open, counts: the focus service runs again. */
export function navigateSettings(state: SettingsNavigationState, room: SettingsRoomId | null): SettingsNavigationState {
  return { room, revision: state.revision + 1 };
}

export function roomTitle(room: SettingsRoomId | null): string {
  return room === null ? "Settings" : roomTitles[room];
}
