import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { startTestServer, type TestServer } from "../backend/testServer";
import { createSettingsSyncClient, fromWireSettings, toWireSettings, type SyncedSettings } from "./settingsSyncClient";
import { createSettingsSyncScheduler, syncSignature } from "./settingsSyncScheduler";

const base: SyncedSettings = { mode: "clean", inputLanguage: "auto", outputLanguage: "English", pasteBehavior: "direct", autoCopy: true, hotkey: "Alt+Space" };
const withMode = (mode: SyncedSettings["mode"]): SyncedSettings => ({ ...base, mode });
const withHotkey = (hotkey: string): SyncedSettings => ({ ...base, hotkey });
const TOKEN = "tok-1";

type Step =
  | ["start", SyncedSettings]
  | ["complete", SyncedSettings, boolean]
  | ["fail"]
  | ["change", SyncedSettings]
  | ["advance", number]
  | ["flush"]
  | ["resolve"]
  | ["reject"]
  | ["stop"];

interface Scenario {
  name: string;
  stored?: string;
  steps: Step[];
  puts: SyncedSettings[];
  acked: string;
  successes?: number;
  failures?: number;
}

function harness(stored = "") {
  let storedAck = stored;
  const puts: SyncedSettings[] = [];
  const pending: Array<{ resolve: () => void; reject: (e: unknown) => void }> = [];
  const counts = { successes: 0, failures: 0 };
  const scheduler = createSettingsSyncScheduler({
    putSettings: (_token, settings) => {
      puts.push(settings);
      return new Promise<void>((resolve, reject) => pending.push({ resolve, reject }));
    },
    onSaveSuccess: () => counts.successes++,
    onSaveFailure: () => counts.failures++,
    loadAckedSignature: () => storedAck,
    storeAckedSignature: (s) => (storedAck = s),
  });
  return { scheduler, puts, pending, counts, stored: () => storedAck };
}

const rules: Scenario[] = [
  {
    name: "five changes within 800 ms give one push with the last values",
    steps: [["start", base], ["complete", base, true], ["change", withMode("translate")], ["advance", 100], ["change", withHotkey("Ctrl+Shift+K")], ["advance", 100],
      ["change", withMode("transcribe_only")], ["advance", 100], ["change", withHotkey("Ctrl+Alt+D")], ["advance", 100], ["change", withMode("translate")], ["advance", 799]],
    puts: [],
    acked: syncSignature(base),
  },
  {
    name: "…and they go out 800 ms after the last one",
    steps: [["start", base], ["complete", base, true], ["change", withMode("translate")], ["advance", 400], ["change", withHotkey("Ctrl+Alt+D")], ["advance", 400],
      ["change", withMode("transcribe_only")], ["advance", 800], ["resolve"]],
    puts: [withMode("transcribe_only")],
    acked: syncSignature(withMode("transcribe_only")),
    successes: 1,
  },
  {
    name: "a change back to the acknowledged values cancels the pending push",
    steps: [["start", base], ["complete", base, true], ["change", withMode("translate")], ["advance", 500], ["change", base], ["advance", 5000]],
    puts: [],
    acked: syncSignature(base),
  },
  {
    name: "a change during a push goes out after it",
    steps: [["start", base], ["complete", base, true], ["change", withMode("translate")], ["advance", 800], ["change", withHotkey("Ctrl+Alt+D")], ["advance", 5000],
      ["resolve"], ["advance", 800], ["resolve"]],
    puts: [withMode("translate"), withHotkey("Ctrl+Alt+D")],
    acked: syncSignature(withHotkey("Ctrl+Alt+D")),
    successes: 2,
  },
  {
    name: "a change during a push equal to what the backend then acknowledged sends nothing more",
    steps: [["start", base], ["complete", base, true], ["change", withMode("translate")], ["advance", 800], ["change", withMode("translate")], ["resolve"], ["advance", 5000]],
    puts: [withMode("translate")],
    acked: syncSignature(withMode("translate")),
    successes: 1,
  },
  {
    name: "sign-out during a push: its result acknowledges nothing",
    steps: [["start", base], ["complete", base, true], ["change", withMode("translate")], ["advance", 800], ["stop"], ["resolve"], ["advance", 5000]],
    puts: [withMode("translate")],
    acked: syncSignature(base),
    successes: 0,
  },
  {
    name: "a failed push is not queued again; the next change is pushed",
    steps: [["start", base], ["complete", base, true], ["change", withMode("translate")], ["advance", 800], ["reject"], ["advance", 5000],
      ["change", withHotkey("Ctrl+Alt+D")], ["advance", 800], ["resolve"]],
    puts: [withMode("translate"), withHotkey("Ctrl+Alt+D")],
    acked: syncSignature(withHotkey("Ctrl+Alt+D")),
    successes: 1,
    failures: 1,
  },
  {
    name: "a fresh installation: the local settings count as acknowledged and the backend's are applied",
    steps: [["start", base], ["change", base], ["complete", withMode("translate"), true], ["advance", 5000]],
    puts: [],
    acked: syncSignature(withMode("translate")),
  },
  {
    name: "changed while signed out: the local settings win and go out 800 ms after the load",
    stored: syncSignature(base),
    steps: [["start", withMode("translate")], ["complete", withHotkey("Ctrl+Alt+D"), false], ["advance", 799], ["advance", 1], ["resolve"]],
    puts: [withMode("translate")],
    acked: syncSignature(withMode("translate")),
    successes: 1,
  },
  {
    name: "a change during the load wins over the backend's values",
    steps: [["start", base], ["change", withMode("translate")], ["complete", withHotkey("Ctrl+Alt+D"), false], ["advance", 800], ["resolve"]],
    puts: [withMode("translate")],
    acked: syncSignature(withMode("translate")),
    successes: 1,
  },
  {
    name: "a failed load still pushes the local change",
    steps: [["start", base], ["change", withMode("translate")], ["fail"], ["advance", 800], ["resolve"]],
    puts: [withMode("translate")],
    acked: syncSignature(withMode("translate")),
    successes: 1,
  },
  {
    name: "flushPending pushes at once",
    steps: [["start", base], ["complete", base, true], ["change", withMode("translate")], ["flush"], ["resolve"], ["advance", 5000]],
    puts: [withMode("translate")],
    acked: syncSignature(withMode("translate")),
    successes: 1,
  },
  {
    name: "a change queued before a new session starts is carried into it",
    steps: [["start", base], ["complete", base, true], ["change", withMode("translate")], ["start", base], ["complete", base, false], ["advance", 800], ["resolve"]],
    puts: [withMode("translate")],
    acked: syncSignature(withMode("translate")),
    successes: 1,
  },
];

describe("settingsSyncScheduler", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it.each(rules)("$name", async (scenario) => {
    const h = harness(scenario.stored);
    for (const step of scenario.steps) {
      switch (step[0]) {
        case "start":
          h.scheduler.startSessionLoad(` ${TOKEN} `, step[1]);
          break;
        case "complete":
          expect(h.scheduler.completeSessionLoad(TOKEN, step[1])).toBe(step[2]);
          break;
        case "fail":
          h.scheduler.failSessionLoad(TOKEN);
          break;
        case "change":
          h.scheduler.settingsChanged(TOKEN, step[1]);
          break;
        case "advance":
          await vi.advanceTimersByTimeAsync(step[1]);
          break;
        case "flush":
          h.scheduler.flushPending();
          break;
        case "resolve":
          h.pending.shift()!.resolve();
          await vi.advanceTimersByTimeAsync(0);
          break;
        case "reject":
          h.pending.shift()!.reject(new Error("offline"));
          await vi.advanceTimersByTimeAsync(0);
          break;
        case "stop":
          h.scheduler.stop();
          break;
      }
    }
    expect(h.puts).toEqual(scenario.puts);
    expect(h.stored()).toBe(scenario.acked);
    expect(h.counts.successes).toBe(scenario.successes ?? 0);
    expect(h.counts.failures).toBe(scenario.failures ?? 0);
  });

  it("ignores changes for another token and before any session", async () => {
    const h = harness();
    h.scheduler.settingsChanged(TOKEN, withMode("translate"));
    h.scheduler.startSessionLoad(TOKEN, base);
    expect(h.scheduler.completeSessionLoad("other", base)).toBe(false);
    h.scheduler.completeSessionLoad(TOKEN, base);
    h.scheduler.settingsChanged("other", withMode("translate"));
    h.scheduler.settingsChanged("", withMode("translate"));
    await vi.advanceTimersByTimeAsync(5000);
    expect(h.puts).toEqual([]);
  });

  it("a stalled PUT times out as a failure and the next change is pushed", async () => {
    let answer = false;
    const requests: string[] = [];
    const fetchImpl = (_url: string, init?: RequestInit) => {
      requests.push(String(init?.body));
      if (!answer) return new Promise<Response>(() => {}); // never answers
      return Promise.resolve(new Response(JSON.stringify({ settings: toWireSettings(withHotkey("Ctrl+Alt+D")) }), { status: 200 }));
    };
    const client = createSettingsSyncClient({ backendUrl: "http://127.0.0.1:1", fetchImpl });
    const failures: unknown[] = [];
    let successes = 0;
    const scheduler = createSettingsSyncScheduler({
      putSettings: (token, s) => client.updateSettings(token, s),
      onSaveFailure: (e) => failures.push(e),
      onSaveSuccess: () => successes++,
    });
    scheduler.startSessionLoad(TOKEN, base);
    scheduler.completeSessionLoad(TOKEN, base);
    scheduler.settingsChanged(TOKEN, withMode("translate"));
    await vi.advanceTimersByTimeAsync(800);
    expect(requests).toHaveLength(1);
    scheduler.settingsChanged(TOKEN, withHotkey("Ctrl+Alt+D"));
    await vi.advanceTimersByTimeAsync(29_000);
    expect(requests).toHaveLength(1); // still in flight: the change waits
    answer = true;
    await vi.advanceTimersByTimeAsync(1_000);
    expect(failures).toHaveLength(1);
    expect(String((failures[0] as Error).message)).toMatch(/timed out/);
    await vi.advanceTimersByTimeAsync(800);
    expect(requests).toHaveLength(2);
    expect(JSON.parse(requests[1]).hotkey).toBe("Ctrl+Alt+D");
    await vi.advanceTimersByTimeAsync(0);
    expect(successes).toBe(1);
  });
});

describe("wire form", () => {
  const wire = { mode: "exact_dictation", input_language: "EN", output_language: "fr", paste_behavior: "preview", auto_copy: false, hotkey: "alt+space" };

  it("maps modes and languages in both directions", () => {
    expect(fromWireSettings({ settings: wire })).toEqual({
      mode: "transcribe_only",
      inputLanguage: "en",
      outputLanguage: "French",
      pasteBehavior: "preview",
      autoCopy: false,
      hotkey: "Alt+Space",
    });
    expect(toWireSettings({ ...base, mode: "clean", outputLanguage: "Hebrew" })).toEqual({
      mode: "clean_writing",
      input_language: "auto",
      output_language: "he",
      paste_behavior: "direct",
      auto_copy: true,
      hotkey: "Alt+Space",
    });
  });

  it.each([
    ["an output code outside the table stays as it is", { ...wire, output_language: "pt" }, { outputLanguage: "pt" }],
    ["auto_copy that is not a boolean is true", { ...wire, auto_copy: "no" }, { autoCopy: true }],
    ["a mode the table does not know is taken unchanged", { ...wire, mode: "translate" }, { mode: "translate" }],
  ])("%s", (_name, settings, expected) => {
    expect(fromWireSettings({ settings })).toMatchObject(expected);
  });

  it.each([
    [[], "desktop settings response must be an object"],
    [{ settings: [] }, "settings must be an object"],
    [{ settings: { ...wire, paste_behavior: undefined } }, /pasteBehavior/],
    [{ settings: { ...wire, mode: "freestyle" } }, /mode/],
    [{ settings: { ...wire, hotkey: "" } }, /hotkey/],
  ])("refuses %j", (body, message) => {
    expect(() => fromWireSettings(body)).toThrow(message);
  });

  it("an output language name outside the table is sent unchanged", () => {
    expect(toWireSettings({ ...base, outputLanguage: "Klingon" }).output_language).toBe("Klingon");
  });
});

describe("settingsSyncClient over HTTP", () => {
  let server: TestServer;
  beforeEach(async () => {
    server = await startTestServer();
  });
  afterEach(() => server.close());

  it("GET and PUT carry the bearer and the six flat keys", async () => {
    server.reply("GET /api/desktop/settings", { body: { settings: { mode: "clean_writing", input_language: "ru", output_language: "de", paste_behavior: "clipboard", auto_copy: true, hotkey: "Ctrl+Shift+Space" } } });
    server.reply("PUT /api/desktop/settings", (req) => ({ body: { settings: JSON.parse(req.body) } }));
    const client = createSettingsSyncClient({ backendUrl: `${server.url}/` });
    expect(await client.getSettings(" t1 ")).toMatchObject({ inputLanguage: "ru", outputLanguage: "German", pasteBehavior: "clipboard" });
    await client.updateSettings("t1", withMode("transcribe_only"));
    const put = server.log.find((r) => r.method === "PUT")!;
    expect(put.headers.authorization).toBe("Bearer t1");
    expect(put.headers["content-type"]).toBe("application/json");
    expect(Object.keys(JSON.parse(put.body)).sort()).toEqual(["auto_copy", "hotkey", "input_language", "mode", "output_language", "paste_behavior"]);
    expect(JSON.parse(put.body).mode).toBe("exact_dictation");
  });

  it("a non-2xx answer fails with the action name", async () => {
    server.reply("GET /api/desktop/settings", { status: 503, body: { detail: "down" } });
    const client = createSettingsSyncClient({ backendUrl: server.url });
    await expect(client.getSettings("t1")).rejects.toThrow("Desktop settings load failed (503)");
  });
});
