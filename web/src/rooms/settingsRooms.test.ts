import { describe, expect, it } from "vitest";
import { autostartLabel, searchSettings, settingsCapabilities, settingsRooms } from "./settingsRooms";

const linux = "Linux x86_64 Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15";
const windows = "Win32 Mozilla/5.0 (Windows NT 10.0; Win64; x64)";

const found = (query: string, platform = linux) =>
  searchSettings(query, platform).map((g) => [g.room, g.capabilities.map((c) => c.label)] as const);

describe("searchSettings", () => {
  it.each<[string, (readonly [string, string[]])[]]>([
    ["HOTKEY", [["hotkey", ["Hotkey"]], ["about", ["Keyboard shortcuts"]]]],
    ["sync", [["account", ["Settings sync"]]]],
    ["  Privacy ", [["privacyHistory", ["Privacy receipts", "Privacy & data", "Privacy preferences"]], ["about", ["Privacy policy"]]]],
    ["zzz", []],
    ["   ", []],
    ["", []],
  ])("%j", (query, groups) => {
    expect(found(query)).toEqual(groups);
  });

  it("names start at login in the words of the platform, also in the results", () => {
    expect(found("log in")).toEqual([["general", ["Start Murvo when I log in"]]]);
    expect(found("autostart", windows)).toEqual([["general", ["Start Murvo when Windows starts"]]]);
    expect(autostartLabel("MacIntel")).toBe("Start Murvo when I log in");
  });

  it("every room's capabilities exist, 40 in all, each in one room", () => {
    const ids = settingsCapabilities(linux).map((c) => c.id);
    const placed = settingsRooms.flatMap((r) => r.capabilities);
    expect(ids).toHaveLength(40);
    expect([...placed].sort()).toEqual([...ids].sort());
  });
});
