// One settings room, loaded the first time it is opened: each room is a chunk of its own.
import { lazy, Suspense, type ComponentType, type LazyExoticComponent } from "react";
import type { SettingsRoomProps } from "./roomProps";
import type { SettingsRoomId } from "./settingsRooms";

export const roomModules: Readonly<Record<SettingsRoomId, () => Promise<{ default: ComponentType<SettingsRoomProps> }>>> = {
  account: () => import("./rooms/AccountRoom"),
  general: () => import("./rooms/GeneralRoom"),
  languageModes: () => import("./rooms/LanguageModesRoom"),
  hotkey: () => import("./rooms/HotkeyRoom"),
  output: () => import("./rooms/OutputRoom"),
  privacyHistory: () => import("./rooms/PrivacyHistoryRoom"),
  words: () => import("./rooms/WordsRoom"),
  connectedAdvanced: () => import("./rooms/ConnectedAdvancedRoom"),
  about: () => import("./rooms/AboutRoom"),
};

const lazyRooms = Object.fromEntries(
  Object.entries(roomModules).map(([id, load]) => [id, lazy(load)]),
) as Record<SettingsRoomId, LazyExoticComponent<ComponentType<SettingsRoomProps>>>;

export function SettingsRoom({ section, ...props }: SettingsRoomProps & { section: SettingsRoomId }) {
  const Room = lazyRooms[section];
  return (
    <Suspense fallback={<div className="settings-room__loading skeleton" aria-busy="true" />}>
      <Room {...props} />
    </Suspense>
  );
}
