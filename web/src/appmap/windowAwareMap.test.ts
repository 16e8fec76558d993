import { describe, expect, it, vi } from "vitest";
import { isRewritePresetId } from "../settings/rewritePresets";
import { lookupActiveWindow } from "./windowAwareClient";
import { APP_ENTRIES, getCaptionLabel, LINUX_PROCESS_NAMES, lookupApp, lookupWithUserRules } from "./windowAwareMap";

describe("the table", () => {
  it("holds 181 unique keys in 13 categories, in table order, with the listed counts", () => {
    expect(new Set(APP_ENTRIES.map((e) => e.key)).size).toBe(181);
    const counts = new Map<string, number>();
    for (const e of APP_ENTRIES) counts.set(e.category, (counts.get(e.category) ?? 0) + 1);
    expect([...counts]).toEqual([
      ["email", 17], ["chat", 24], ["social", 16], ["ai", 16], ["code", 28], ["docs", 22], ["pm", 17],
      ["spreadsheet", 4], ["crm", 10], ["meeting", 7], ["design", 6], ["browser", 8], ["forum", 6],
    ]);
    expect(APP_ENTRIES.filter((e) => e.processes.length > 0).length).toBe(63);
    expect(APP_ENTRIES.filter((e) => e.titlePatterns.length > 0).length).toBe(90);
    expect(APP_ENTRIES.filter((e) => e.fallback).map((e) => e.key)).toEqual(["chrome", "firefox", "safari", "edge", "brave", "arc", "vivaldi", "yandex_browser"]);
  });

  it("suggests only the fifteen presets, and every key has a display name", () => {
    const bad = APP_ENTRIES.flatMap((e) => e.suggest.filter((id) => !isRewritePresetId(id)).map((id) => `${e.key}:${id}`));
    expect(bad).toEqual([]);
    expect(APP_ENTRIES.every((e) => e.suggest.length > 0 && getCaptionLabel(e.key) !== null)).toBe(true);
    expect(getCaptionLabel("nope")).toBeNull();
  });
});

describe("lookupApp", () => {
  it.each([
    ["title before process", { rawProcess: "chrome.exe", rawTitle: "Inbox (3) - Gmail - Google Chrome" }, "gmail_web", "title", "Because you're in Gmail"],
    ["a browser alone is the fallback", { rawProcess: "chrome.exe", rawTitle: "Some page - Google Chrome" }, "chrome", "process", "Because you're in Chrome"],
    ["zoom.exe: the later entry owns it", { rawProcess: "ZOOM.EXE", rawTitle: null }, "zoom_meeting", "process", "Because you're in Zoom"],
    ["Zoom Meeting by title", { rawProcess: "zoom.exe", rawTitle: "Zoom Meeting 40-Minutes" }, "zoom_meeting", "title", "Because you're in Zoom"],
    ["HEY is case-sensitive", { rawTitle: "HEY" }, "hey", "title", "Because you're in HEY"],
    ["Pi as a word", { rawTitle: "Pi, your personal AI" }, "pi_inflection", "title", "Because you're in Pi"],
    ["a bundle outranks a fallback process", { rawBundle: "com.tinyspeck.slackmacgap", rawProcess: "chrome.exe" }, "slack", "bundle", "Because you're in Slack"],
    ["a package", { rawPackage: "org.telegram.messenger" }, "telegram", "package", "Because you're in Telegram"],
    ["a fallback bundle", { rawBundle: "com.apple.Safari" }, "safari", "bundle", "Because you're in Safari"],
    ["Linux: the executable without .exe", { rawProcess: "code", rawTitle: "main.cpp - murvo" }, "vscode", "process", "Because you're in VS Code"],
    ["Linux: a browser executable", { rawProcess: "firefox", rawTitle: "Nothing known" }, "firefox", "process", "Because you're in Firefox"],
    ["Linux: nvim as listed", { rawProcess: "nvim" }, "neovim", "process", "Because you're in Neovim"],
  ])("%s", (_name, context, appKey, matchedBy, caption) => {
    expect(lookupApp(context)).toMatchObject({ appKey, matchedBy, caption });
  });

  it.each([
    ["api.ts - Visual Studio Code", { rawProcess: "code.exe", rawTitle: "api.ts - Visual Studio Code" }, "vscode"],
    ["Microsoft Copilot is Copilot", { rawTitle: "Microsoft Copilot" }, "copilot_ms"],
    ["Pipedrive is Pipedrive", { rawTitle: "Deals - Pipedrive" }, "pipedrive"],
    ["hey there is not HEY", { rawTitle: "hey there" }, "unknown"],
  ])("the anchored Pi pattern and case: %s", (_name, context, appKey) => expect(lookupApp(context).appKey).toBe(appKey));

  it("names that end in .exe gain their form without it, and nothing else does", () => {
    expect(lookupApp({ rawProcess: "code-insiders" }).appKey).toBe("vscode");
    expect(lookupApp({ rawProcess: "zoom" }).appKey).toBe("zoom_meeting");
    expect(lookupApp({ rawProcess: "outlook.ex" }).appKey).toBe("unknown");
    expect(lookupApp({ rawProcess: "pycharm64" }).appKey).toBe("pycharm");
  });

  it.each([
    [{ iosKeyboardType: "password", rawTitle: "Inbox - Gmail" }, { appKey: "suppressed", suggest: [], caption: null, matchedBy: "input_type" }],
    [{ androidInputTypeLabel: "phone" }, { appKey: "suppressed", suggest: [] }],
    [{ iosKeyboardType: "emailAddress" }, { appKey: "input_type:emailAddress", suggest: ["email"], caption: null }],
    [{ iosKeyboardType: "default", androidInputTypeLabel: "twitter" }, { appKey: "input_type:twitter", suggest: ["tweet"] }],
    [{ iosKeyboardType: "default", rawTitle: "Slack" }, { appKey: "slack", matchedBy: "title" }],
  ])("input types: %j", (context, expected) => expect(lookupApp(context)).toMatchObject(expected));

  it("no foreground window gives the unknown result", () => {
    const unknown = { appKey: "unknown", entry: null, suggest: [], caption: null, matchedBy: "unknown" };
    expect(lookupApp({ rawProcess: null, rawBundle: null, rawTitle: null })).toEqual(unknown);
    expect(lookupApp(null)).toEqual(unknown);
  });
});

describe("Linux executables", () => {
  it.each([
    ["chromium", "chrome"],
    ["chromium-browser", "chrome"],
    ["chrome", "chrome"],
    ["firefox-esr", "firefox"],
    ["firefox", "firefox"],
    ["vivaldi-bin", "vivaldi"],
    ["msedge", "edge"],
    ["thunderbird", "thunderbird"],
    ["telegram-desktop", "telegram"],
    ["Telegram", "telegram"],
    ["signal-desktop", "signal"],
    ["skypeforlinux", "skype"],
    ["teams-for-linux", "teams"],
    ["element-desktop", "element"],
    ["mattermost-desktop", "mattermost"],
    ["discord", "discord"],
    ["soffice.bin", "libreoffice_writer"],
    ["codium", "vscodium"],
    ["code", "vscode"],
    ["zed-editor", "zed"],
    ["sublime_text", "sublime"],
    ["emacs-gtk", "emacs"],
    ["emacs-lucid", "emacs"],
    ["nvim-qt", "neovim"],
    ["idea", "intellij"],
    ["pycharm", "pycharm"],
    ["webstorm", "webstorm"],
    ["goland", "goland"],
    ["rustrover", "rustrover"],
    ["rider", "rider"],
    ["studio", "android_studio"],
    ["gnome-terminal-server", "terminal"],
    ["kgx", "terminal"],
    ["konsole", "terminal"],
    ["xfce4-terminal", "terminal"],
    ["mate-terminal", "terminal"],
    ["tilix", "terminal"],
    ["kitty", "terminal"],
    ["alacritty", "terminal"],
    ["wezterm-gui", "terminal"],
    ["xterm", "terminal"],
    ["urxvt", "terminal"],
    ["github-desktop", "github_desktop"],
    ["ciscocollabhost", "webex"],
    ["zoom", "zoom_meeting"],
  ])("%s is %s", (rawProcess, appKey) => {
    expect(lookupApp({ rawProcess, rawTitle: "nothing any pattern knows" })).toMatchObject({ appKey, matchedBy: "process" });
  });

  it("the process's own name, cut to 15 bytes, still finds a longer executable; a shorter cut does not", () => {
    expect(lookupApp({ rawProcess: "telegram-deskto" }).appKey).toBe("telegram");
    expect(lookupApp({ rawProcess: "gnome-terminal-" }).appKey).toBe("terminal");
    expect(lookupApp({ rawProcess: "mattermost-desk" }).appKey).toBe("mattermost");
    expect(lookupApp({ rawProcess: "telegram-desk" }).appKey).toBe("unknown");
  });

  it("title patterns still come first, and a Linux browser stays a fallback", () => {
    expect(lookupApp({ rawProcess: "firefox-esr", rawTitle: "Inbox (3) - Gmail — Mozilla Firefox" })).toMatchObject({ appKey: "gmail_web", matchedBy: "title" });
    expect(lookupApp({ rawProcess: "chromium", rawBundle: "com.tinyspeck.slackmacgap" })).toMatchObject({ appKey: "slack", matchedBy: "bundle" });
  });

  it("names only entries of the table, none twice, each in lower case", () => {
    const keys = new Set(APP_ENTRIES.map((e) => e.key));
    const names = Object.entries(LINUX_PROCESS_NAMES).flatMap(([key, list]) => list.map((name) => [key, name] as const));
    expect(names.filter(([key]) => !keys.has(key))).toEqual([]);
    expect(names.filter(([, name]) => name !== name.toLowerCase())).toEqual([]);
    expect(new Set(names.map(([, name]) => name)).size).toBe(names.length);
  });
});

describe("user rules", () => {
  const rules = [
    { id: "r0", label: "Broken", matchRegex: "(", suggest: ["email"] },
    { id: "r1", label: "My CRM", matchRegex: "my-crm", suggest: ["reply"] },
  ];

  it("a rule matches the joined facts, wins over every entry, and uses its label; a broken pattern is skipped", () => {
    expect(lookupWithUserRules({ rawProcess: "my-crm.exe", rawTitle: "Inbox - Gmail" }, rules)).toEqual({
      appKey: "user:r1",
      entry: null,
      suggest: ["reply"],
      caption: "Because you're in My CRM",
      matchedBy: "title",
    });
    // the joined text: process|bundle|package|title, empty values left out
    expect(lookupWithUserRules({ rawProcess: "a", rawTitle: "b" }, [{ id: "j", label: "J", matchRegex: "^a\\|b$", suggest: ["clean"] }]).appKey).toBe("user:j");
  });

  it("falls back to the table without a match or without facts", () => {
    expect(lookupWithUserRules({ rawProcess: "slack.exe" }, rules).appKey).toBe("slack");
    expect(lookupWithUserRules({}, [{ id: "all", label: "All", matchRegex: "", suggest: ["clean"] }]).appKey).toBe("unknown");
  });
});

describe("lookupActiveWindow", () => {
  it("off, outside the shell, or a failing command: unknown, without asking", async () => {
    const invoke = vi.fn(async () => ({ rawProcess: "slack.exe" }));
    expect((await lookupActiveWindow({ enabled: false, invoke })).appKey).toBe("unknown");
    expect(invoke).not.toHaveBeenCalled();
    expect((await lookupActiveWindow({ enabled: true, invoke: null })).appKey).toBe("unknown");
    expect((await lookupActiveWindow({ enabled: true, invoke: () => Promise.reject("no window") })).appKey).toBe("unknown");
  });

  it("maps the native context, with the user rules when there are any", async () => {
    const invoke = vi.fn(async () => ({ appKey: "unknown", matchedBy: "process", rawProcess: "my-crm", rawBundle: null, rawTitle: "Deals - Pipedrive", confidence: "high" }));
    expect((await lookupActiveWindow({ enabled: true, invoke })).appKey).toBe("pipedrive");
    expect(invoke).toHaveBeenCalledWith("get_active_window_context");
    const rules = [{ id: "r1", label: "My CRM", matchRegex: "my-crm", suggest: ["reply"] }];
    expect((await lookupActiveWindow({ enabled: true, invoke, userRules: rules })).caption).toBe("Because you're in My CRM");
  });
});
