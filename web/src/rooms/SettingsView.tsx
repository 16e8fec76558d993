// The settings overlay's body: the home list, or the open room. The four heavier rooms stay mounted
// (hidden) once opened, so half-typed fields and panel states survive navigation; the others are
// created each time they are shown. Every room is loaded the first time it is opened.
import { useState, type MutableRefObject } from "react";
import type { SettingsRoomProps } from "./roomProps";
import { SettingsHome } from "./SettingsHome";
import { SettingsRoom } from "./SettingsRoom";
import type { SettingsRoomId } from "./settingsRooms";

const keptRooms: readonly SettingsRoomId[] = ["connectedAdvanced", "words", "privacyHistory", "account"];

export interface SettingsViewProps {
  /** The settings view is on screen. */
  open: boolean;
  room: SettingsRoomId | null;
  summaries: Partial<Record<SettingsRoomId, string>>;
  onOpenRoom: (room: SettingsRoomId, origin: { fromKeyboard: boolean }) => void;
  roomButtonRefs: MutableRefObject<Partial<Record<SettingsRoomId, HTMLButtonElement | null>>>;
  roomProps: SettingsRoomProps;
}

export function SettingsView({ open, room, summaries, onOpenRoom, roomButtonRefs, roomProps }: SettingsViewProps) {
  const [kept, setKept] = useState<readonly SettingsRoomId[]>([]);
  if (open && room !== null && keptRooms.includes(room) && !kept.includes(room)) setKept([...kept, room]);
  const active = open ? room : null;
  return (
    <>
      {open && room === null && <SettingsHome summaries={summaries} onOpenRoom={onOpenRoom} roomButtonRefs={roomButtonRefs} />}
      {active !== null && !keptRooms.includes(active) && (
        <div className="settings-room" data-room={active}>
          <SettingsRoom section={active} {...roomProps} />
        </div>
      )}
      {kept.map((id) => (
        <div key={id} className="settings-room" data-room={id} hidden={active !== id}>
          <SettingsRoom section={id} {...roomProps} />
        </div>
      ))}
    </>
  );
}
