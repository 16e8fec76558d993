// The settings home: a search over every capability, or the list of rooms with their summaries.
import { useId, useState, type MouseEvent, type MutableRefObject } from "react";
import { ChevronRightIcon } from "../components/icons";
import { searchSettings, settingsRooms, type SettingsRoomId } from "./settingsRooms";

export interface SettingsHomeProps {
  summaries: Partial<Record<SettingsRoomId, string>>;
  onOpenRoom: (room: SettingsRoomId, origin: { fromKeyboard: boolean }) => void;
  roomButtonRefs?: MutableRefObject<Partial<Record<SettingsRoomId, HTMLButtonElement | null>>>;
  platformText?: string;
}

// a click made with the keyboard carries detail 0
const fromKeyboard = (event: MouseEvent) => ({ fromKeyboard: event.detail === 0 });

export function SettingsHome({ summaries, onOpenRoom, roomButtonRefs, platformText }: SettingsHomeProps) {
  const searchId = useId();
  const [query, setQuery] = useState("");
  const results = searchSettings(query, platformText);
  const searching = query.trim() !== "";
  return (
    <div className="settings-home-view">
      <label htmlFor={searchId} className="visually-hidden">
        Search settings
      </label>
      <input
        id={searchId}
        type="search"
        className="settings-search text-field"
        placeholder="Search settings"
        value={query}
        onChange={(e) => setQuery(e.currentTarget.value)}
      />
      {searching ? (
        results.length === 0 ? (
          <p className="muted settings-search__empty">No settings match that search.</p>
        ) : (
          <div className="settings-search__results plain-list" aria-label="Settings search results" role="region">
            {results.map((group) => (
              <section key={group.room} className="settings-search__group">
                <h3 className="settings-search__room">{group.roomTitle}</h3>
                <ul className="plain-list">
                  {group.capabilities.map((c) => (
                    <li key={c.capability}>
                      <button type="button" className="settings-home__row row-button" onClick={(e) => onOpenRoom(group.room, fromKeyboard(e))}>
                        {c.label}
                      </button>
                    </li>
                  ))}
                </ul>
              </section>
            ))}
          </div>
        )
      ) : (
        <ul className="settings-home plain-list" aria-label="Settings rooms">
          {settingsRooms.map((room) => (
            <li key={room.id}>
              <button
                type="button"
                className="settings-home__row row-button"
                ref={(el) => {
                  if (roomButtonRefs) roomButtonRefs.current[room.id] = el;
                }}
                onClick={(e) => onOpenRoom(room.id, fromKeyboard(e))}
              >
                <span className="settings-home__text">
                  <span className="settings-home__title">{room.title}</span>
                  {summaries[room.id] && <span className="settings-home__summary">{summaries[room.id]}</span>}
                </span>
                <ChevronRightIcon size={16} className="settings-home__chevron icon-directional" />
              </button>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}
