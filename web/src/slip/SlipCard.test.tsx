import { render, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it, vi } from "vitest";
import { LocaleProvider } from "../i18n/LocaleProvider";
import { translatorFor } from "../i18n/i18n";
import { SlipCard, type SlipCardProps } from "./SlipCard";
import type { SlipState } from "./slipModel";

const NOW = Date.parse("2025-01-10T12:00:00Z");

function props(state: SlipState, over: Partial<SlipCardProps> = {}): SlipCardProps {
  const noop = () => {};
  return {
    state,
    mode: "clean",
    inputLanguage: "en",
    outputLanguage: "English",
    hotkey: "Alt+Space",
    historyEnabled: true,
    historyItems: [],
    privacyReceipt: null,
    lastTranscriptTime: "2025-01-10T11:55:00Z",
    quotaLabel: "5 of 30 min today",
    email: "",
    onEmailChange: noop,
    betaInviteCode: "",
    onBetaInviteCodeChange: noop,
    deviceName: "Murvo desktop",
    onDeviceNameChange: noop,
    authBusy: false,
    authMessage: null,
    pendingVerificationEmail: null,
    onSignIn: noop,
    onCheckVerification: noop,
    onCancelVerification: noop,
    notice: null,
    warning: null,
    hotkeyRegistrationFailed: false,
    onDismissFirstRun: noop,
    onCopy: noop,
    onPaste: noop,
    onRetry: noop,
    onStartDictating: noop,
    onChangeHotkey: noop,
    onOpenLanguageSettings: noop,
    onOpenHistorySettings: noop,
    onOpenHistory: noop,
    onUseHistoryItem: noop,
    onLanguageChange: noop,
    onModeChange: noop,
    now: () => NOW,
    ...over,
  };
}

const items = [1, 2, 3, 4].map((n) => ({ id: `h${n}`, text: `item ${n}`, createdAt: "2025-01-10T09:00:00Z", mode: "clean", language: "en" }));

describe("SlipCard states", () => {
  it.each<[string, SlipState, Partial<SlipCardProps>, string, string[], boolean]>([
    ["sign-in form", { kind: "signedOut" }, {}, "Sign in", ["Sign in to dictate", "Send me the link", "Why an account?"], false],
    ["pending confirmation", { kind: "signedOut" }, { pendingVerificationEmail: "ann@example.com" }, "Sign in", ["Confirm this PC", "ann@example.com", "Check again", "Use a different email"], false],
    ["first run", { kind: "firstRun" }, {}, "How Murvo works", ["Which language do you speak most?", "Got it", "Your audio is never stored."], false],
    ["idle, empty", { kind: "idleEmpty" }, {}, "Current dictation", ["Your transcript appears here.", "Start dictating"], false],
    ["idle with the slip", { kind: "idleWithSlip", text: "hello there" }, { historyItems: items }, "Current dictation", ["hello there", "Copy", "Copy to insert", "5m ago", "Earlier", "Open History"], true],
    ["history off", { kind: "historyOff", text: "" }, { historyEnabled: false }, "Current dictation", ["Your transcript appears here.", "History is off.", "Turn on History"], true],
    ["recording", { kind: "recording", settledText: "one", partialText: "two" }, { mode: "translate", outputLanguage: " Hebrew " }, "Current dictation", ["Translate", "English", "→ Hebrew", "one two", "again to stop", "Stop"], false],
    ["offline", { kind: "offline" }, {}, "Current dictation", ["You're offline", "Check again", "Dictation is unavailable while Murvo is offline. Reconnect, then try again."], false],
  ])("%s", (_name, state, over, label, texts, earlier) => {
    render(<SlipCard {...props(state, over)} />);
    const card = screen.getByRole("article", { name: label });
    const all = card.parentElement!.textContent ?? "";
    for (const text of texts) expect(all).toContain(text);
    expect(screen.queryByRole("region", { name: "Earlier dictations" }) !== null).toBe(earlier);
    expect(card.parentElement!.getAttribute("data-slip-state")).toBe(state.kind);
  });

  it("the Earlier list shows three items and hands the chosen one over", async () => {
    const onUseHistoryItem = vi.fn();
    render(<SlipCard {...props({ kind: "idleWithSlip", text: "x" }, { historyItems: items, onUseHistoryItem })} />);
    const list = screen.getByRole("region", { name: "Earlier dictations" });
    const buttons = within(list).getAllByRole("button").filter((b) => b.textContent?.startsWith("item"));
    expect(buttons.map((b) => b.textContent)).toEqual(["item 13h, Clean", "item 23h, Clean", "item 33h, Clean"]);
    await userEvent.click(buttons[1]);
    expect(onUseHistoryItem).toHaveBeenCalledWith(items[1]);
  });

  it("an error slip is an alert with the reworded title and its remedy", async () => {
    const onRetry = vi.fn();
    render(<SlipCard {...props({ kind: "error", error: { variant: "transcription", reason: "Transcription failed: boom", canRetry: false } }, { onRetry })} />);
    const card = screen.getByRole("alert");
    expect(within(card).getByRole("heading").textContent).toContain("Couldn't finish that dictation");
    expect(card.textContent).toContain("Transcription failed: boom The captured audio is not available to resubmit, so dictate it again.");
    await userEvent.click(within(card).getByRole("button", { name: "Dictate again" }));
    expect(onRetry).toHaveBeenCalledOnce();
    // the error cannot be retried, so a fresh start is offered as well
    expect(within(card).getByRole("button", { name: "Start dictating" })).toBeTruthy();
  });

  it("in Hebrew the error stays English except the reworded fragments", () => {
    const he = translatorFor("he");
    render(
      <LocaleProvider locale="he">
        <SlipCard {...props({ kind: "error", error: { variant: "microphone", reason: "", canRetry: false } })} />
      </LocaleProvider>,
    );
    const card = screen.getByRole("alert");
    expect(card.textContent).toContain("Microphone access is blocked");
    expect(card.textContent).toContain("Murvo couldn't access the microphone.");
    expect(screen.getAllByRole("listitem").length).toBeGreaterThanOrEqual(3);
    expect(card.textContent).toContain(he("slip.hint.press"));
  });

  it("the sign-in form submits without navigating, and its fields report their values", async () => {
    const onSignIn = vi.fn();
    const onEmailChange = vi.fn();
    render(<SlipCard {...props({ kind: "signedOut" }, { onSignIn, onEmailChange, authMessage: "Check ann@example.com for the link that confirms this PC." })} />);
    await userEvent.type(screen.getByRole("textbox", { name: "Email" }), "a");
    expect(onEmailChange).toHaveBeenCalledWith("a");
    const form = screen.getByRole("article").querySelector("form")!;
    const submit = new Event("submit", { cancelable: true, bubbles: true });
    form.dispatchEvent(submit);
    expect(submit.defaultPrevented).toBe(true);
    expect(onSignIn).toHaveBeenCalledOnce();
    expect(screen.getByRole("status").textContent).toBe("Check ann@example.com for the link that confirms this PC.");
  });

  it("the mode switch is locked while dictating, and the footer shows the quota", () => {
    render(<SlipCard {...props({ kind: "processing", settledText: "a", partialText: "" })} />);
    const group = screen.getByRole("group", { name: "Dictation mode (locked while dictating)" });
    const modes = within(group).getAllByRole("button");
    expect(modes.map((m) => [m.textContent, m.hasAttribute("disabled"), m.getAttribute("aria-pressed")])).toEqual([
      ["Exact", true, "false"],
      ["Clean", true, "true"],
      ["Translate", true, "false"],
    ]);
    expect(screen.getByText("5 of 30 min today")).toBeTruthy();
  });

  it("the receipt line needs a zero-retention policy and a finite time", () => {
    const { rerender } = render(<SlipCard {...props({ kind: "idleWithSlip", text: "x" }, { privacyReceipt: { audioRetentionPolicy: "none", audioInMemoryMs: 812 } })} />);
    expect(screen.getByText(/Audio discarded after 812 ms/)).toBeTruthy();
    rerender(<SlipCard {...props({ kind: "idleWithSlip", text: "x" }, { privacyReceipt: { audioRetentionPolicy: "30d", audioInMemoryMs: 812 } })} />);
    expect(screen.queryByText(/Audio discarded/)).toBeNull();
  });
});

describe("the hotkey in the slip's texts", () => {
  // what each text reads around the key cap, in the words of a locale
  const texts: [string, SlipState, Partial<SlipCardProps>, string, (t: ReturnType<typeof translatorFor>, keys: string) => string][] = [
    ["the sign-in lead", { kind: "signedOut" }, {}, ".slip-auth__lead", (t, k) => `${t("slip.auth.one_email_link")} ${k} ${t("slip.auth.hotkey_works")}`],
    ["the first-run card", { kind: "firstRun" }, {}, ".slip-onboarding li", (t, k) => `1${t("slip.hint.press")} ${k} ${t("slip.onboarding.in")} `],
    ["the hint", { kind: "idleEmpty" }, {}, ".slip-hint__row", (t, k) => `${t("slip.hint.press")} ${k} ${t("slip.hint.in_any_app")}`],
    ["the stop hint", { kind: "recording", settledText: "", partialText: "" }, {}, ".slip-live ~ .slip-hint__row", (t, k) => `${t("slip.hint.press")} ${k} ${t("slip.hint.again_to_stop")}`],
    ["the registration failure", { kind: "idleEmpty" }, { hotkeyRegistrationFailed: true }, ".slip-status--warning", (t, k) => `${k} ${t("slip.hotkey.couldnt_register")}`],
  ];
  const hotkeys = [
    ["", "Ctrl+Shift+Space"], // none set: the default's (this engine runs on Linux)
    ["CommandOrControl+Shift+Space", "Ctrl+Shift+Space"],
    ["Alt+Space", "Alt+Space"],
    [" Ctrl+Alt+K ", "Ctrl+Alt+K"],
  ];

  it.each(["en", "he", "ru"])("in %s every text names the configured hotkey and no other", (locale) => {
    const t = translatorFor(locale);
    for (const [name, state, over, selector, expected] of texts) {
      for (const [hotkey, keys] of hotkeys) {
        const { container, unmount } = render(
          <LocaleProvider locale={locale}>
            <SlipCard {...props(state, { ...over, hotkey })} />
          </LocaleProvider>,
        );
        const line = container.querySelector(selector);
        expect(line?.textContent?.startsWith(expected(t, keys)), `${name} with ${JSON.stringify(hotkey)}: ${line?.textContent}`).toBe(true);
        const caps = [...container.querySelectorAll("kbd")].map((k) => k.textContent);
        expect(caps.length).toBeGreaterThan(0);
        expect(caps.every((cap) => cap === keys), `${name}: ${caps.join(", ")}`).toBe(true);
        unmount();
      }
    }
  });
});
