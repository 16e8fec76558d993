// One settings room, loaded the first time it is opened: each room is a chunk of its own.
import { lazy, Suspense, type ComponentType, type LazyExoticComponent } from "react";
import type { SettingsRoomProps } from "./roomProps";
import type { SettingsRoomId } from "./settingsRooms";

export const roomModules: Readonly<Record<SettingsRoomId, () => Promise<{ default: ComponentType<SettingsRoomProps> }>>> = {
  account: () => import("./AccountRoom"),
  general: () => import("./GeneralRoom"),
  languageModes: () => import("./LanguageModesRoom"),
  hotkey: () => import("./HotkeyRoom"),
  output: () => import("./OutputRoom"),
  privacyHistory: () => import("./PrivacyHistoryRoom"),
  words: () => import("./WordsRoom"),
  connectedAdvanced: () => import("./ConnectedAdvancedRoom"),
  about: () => import("./AboutRoom"),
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
