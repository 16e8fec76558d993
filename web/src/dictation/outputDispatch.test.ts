import { describe, expect, it, vi } from "vitest";
import {
  createCopyActions,
  createPostProcessor,
  outputTexts,
  pastePlan,
  runOutputStep,
  trayTooltip,
  type DictationResult,
  type OutputContext,
} from "./outputDispatch";

describe("pastePlan", () => {
  it.each([
    ["preview", true, false, "show_preview", true, false, false, outputTexts.preview],
    ["preview", false, true, "show_preview", true, false, false, outputTexts.preview],
    ["clipboard", true, true, "copy_to_clipboard", false, false, false, outputTexts.copied],
    ["clipboard", true, false, "copy_to_clipboard", false, true, false, outputTexts.copying],
    ["direct", true, false, "direct_paste", false, false, true, outputTexts.typed],
    ["direct", false, false, "direct_paste_unavailable", true, true, false, outputTexts.directUnavailable],
    ["direct", false, true, "direct_paste_unavailable", true, false, false, outputTexts.directUnavailable],
  ] as const)("%s, direct available %s, copied %s -> %s", (behavior, available, copied, action, preview, copy, paste, status) => {
    expect(pastePlan(behavior, available, copied)).toEqual({
      primaryAction: action,
      showPreview: preview,
      shouldCopyToClipboard: copy,
      shouldAttemptDirectPaste: paste,
      status,
    });
  });
});

const result = (text: string, copied = false): DictationResult => ({
  text,
  copied,
  warnings: ["w1"],
  privacyReceipt: null,
  stageTimings: null,
  endToEndMs: 5,
  provider: null,
});

function context(overrides: Partial<OutputContext> = {}) {
  const log: string[] = [];
  const ctx: OutputContext = {
    pasteBehavior: "direct",
    isShellRuntime: true,
    nativeDirectPasteAvailableOutsideShell: false,
    applyVoiceCommands: (t) => t.toUpperCase(),
    commitTranscript: (t) => log.push(`commit:${t}`),
    openFloatingPreview: async (t) => log.push(`preview:${t}`),
    directPaste: async (t) => log.push(`paste:${t}`),
    setWarnings: (w) => log.push(`warnings:${w.join("|")}`),
    setPrivacyReceipt: () => log.push("receipt"),
    recordTiming: () => log.push("timing"),
    writeClipboard: async (t) => void log.push(`copy:${t}`),
    onClipboardError: () => log.push("clipboard-error"),
    setStatus: (s) => log.push(`status:${s}`),
    markTestRecordingComplete: () => log.push("done"),
    onNoSpeech: () => log.push("no-speech"),
    ...overrides,
  };
  return { ctx, log };
}

describe("runOutputStep", () => {
  it("direct paste: commit before the paste, then status and the test flag", async () => {
    const { ctx, log } = context();
    expect(await runOutputStep(result("hi"), ctx)).toBe("HI");
    expect(log).toEqual(["commit:HI", "paste:HI", "warnings:w1", "receipt", "timing", `status:${outputTexts.typed}`, "done"]);
  });

  it("direct paste failing: preview, copy and the fallback notice", async () => {
    const { ctx, log } = context({ directPaste: async () => Promise.reject("no window") });
    await runOutputStep(result("hi"), ctx);
    expect(log).toEqual(["commit:HI", "preview:HI", "warnings:w1", "receipt", "timing", "copy:HI", `status:${outputTexts.pasteFailed}`, "done"]);
  });

  it("direct paste failing after a native copy does not copy again", async () => {
    const { ctx, log } = context({ directPaste: async () => Promise.reject("x") });
    await runOutputStep(result("hi", true), ctx);
    expect(log.filter((l) => l.startsWith("copy:"))).toEqual([]);
  });

  it.each([
    [true, []],
    [false, ["copy:HI"]],
  ])("clipboard mode, already copied %s", async (copied, copies) => {
    const { ctx, log } = context({ pasteBehavior: "clipboard" });
    await runOutputStep(result("hi", copied), ctx);
    expect(log.filter((l) => l.startsWith("copy:"))).toEqual(copies);
    expect(log.filter((l) => l.startsWith("preview") || l.startsWith("paste"))).toEqual([]);
    expect(log.at(-2)).toBe(`status:${copied ? outputTexts.copied : outputTexts.copying}`);
  });

  it("a swallowed preview failure still finishes the step", async () => {
    const { ctx, log } = context({ pasteBehavior: "preview", openFloatingPreview: async () => Promise.reject("gone") });
    await runOutputStep(result("hi"), ctx);
    expect(log.slice(-2)).toEqual([`status:${outputTexts.preview}`, "done"]);
  });

  it("outside the shell: no preview window, copy, the unavailable status", async () => {
    const { ctx, log } = context({ isShellRuntime: false });
    await runOutputStep(result("hi"), ctx);
    expect(log).toEqual(["commit:HI", "warnings:w1", "receipt", "timing", "copy:HI", `status:${outputTexts.directUnavailable}`, "done"]);
  });

  it("a clipboard failure reports the error and skips the status", async () => {
    const { ctx, log } = context({ pasteBehavior: "clipboard", writeClipboard: async () => Promise.reject(new Error("denied")) });
    await runOutputStep(result("hi"), ctx);
    expect(log.slice(-2)).toEqual(["clipboard-error", "done"]);
  });

  it.each(["", "   ", "scratch"])("a blank transcript (%j after post-processing) is not delivered", async (text) => {
    const { ctx, log } = context({ applyVoiceCommands: (t) => (t === "scratch" ? "" : t) });
    expect(await runOutputStep(result(text), ctx)).toBe(text === "scratch" ? "" : text);
    expect(log).toEqual(["warnings:w1", "receipt", "timing", "no-speech"]);
  });
});

describe("post-processing", () => {
  function processor(voiceCommands: boolean, snippets = [{ trigger: "my email", expansion: "me@x.io" }]) {
    const settings = { inputLanguage: "en" };
    const run = createPostProcessor({
      voiceCommandsEnabled: () => voiceCommands,
      inputLanguage: () => settings.inputLanguage,
      setInputLanguage: (code) => (settings.inputLanguage = code),
      snippets: () => snippets,
    });
    return { run, settings };
  }

  it("removes a spoken switch, changes the input language, then applies commands and snippets", () => {
    const { run, settings } = processor(true);
    expect(run("send my email switch to Hebrew period")).toBe("send me@x.io.");
    expect(settings.inputLanguage).toBe("he");
  });

  it("with voice commands off only snippets run", () => {
    const { run, settings } = processor(false);
    expect(run("my email new line switch to hebrew")).toBe("me@x.io new line switch to hebrew");
    expect(settings.inputLanguage).toBe("en");
  });

  it("without snippets the text only passes the commands", () => {
    expect(processor(true, []).run("hi comma you")).toBe("hi, you");
  });
});

describe("trayTooltip", () => {
  it.each([
    ["success", async () => null, { updated: true }],
    ["failure cut to 200", async () => Promise.reject(new Error("e".repeat(300))), { updated: false, reason: "e".repeat(200) }],
    ["text failure", async () => Promise.reject("tray gone"), { updated: false, reason: "tray gone" }],
  ])("%s", async (_name, impl, expected) => {
    const invoke = vi.fn(impl);
    expect(await trayTooltip("  hi  ", invoke)).toEqual(expected);
    expect(invoke).toHaveBeenCalledWith("murvo_set_tray_tooltip", { text: "hi" });
  });
  it("outside the shell says so", async () => {
    const r = await trayTooltip("x", null);
    expect(r.updated).toBe(false);
    expect(r.reason).toMatch(/shell/);
  });
});

describe("copy actions", () => {
  it("copy and copy-to-insert show their notices; an error retries the same text", async () => {
    const log: string[] = [];
    let fail = false;
    let retry: (() => void) | null = null;
    const actions = createCopyActions({
      currentTranscript: () => "current",
      writeClipboard: async (t) => {
        if (fail) throw new Error("denied");
        log.push(`copy:${t}`);
      },
      clearSlipError: () => log.push("clear"),
      showNotice: (n) => log.push(`notice:${n}`),
      showClipboardError: (e, r) => {
        log.push(`error:${e.variant}:${e.reason}`);
        retry = r;
      },
    });
    await actions.copyTranscript();
    await actions.copyToInsert("given");
    expect(log).toEqual([
      "copy:current", "clear", `notice:${outputTexts.copiedNotice}`,
      "copy:given", "clear", `notice:${outputTexts.copiedToInsertNotice}`,
    ]);
    fail = true;
    await actions.copyTranscript("again");
    expect(log.at(-1)).toBe(`error:clipboard:${outputTexts.clipboardError}`);
    fail = false;
    retry!();
    await Promise.resolve();
    expect(log.at(-3)).toBe("copy:again");
    log.length = 0;
    await actions.copyTranscript("");
    expect(log).toEqual([]);
  });
});
