import { act, fireEvent, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it, vi } from "vitest";
import { readRewriteOptIn } from "../settings/rewriteOptIn";
import { storageKeys } from "../settings/storageKeys";
import { WINDOW_AWARE_SETTINGS_CHANGED_EVENT, readWindowAwareSettings } from "../settings/windowAwareSettings";
import { MemoryStorage } from "../testing/memoryStorage";
import { APP_MAP_FAILED_TEXT, AppSuggestionsSettings } from "./AppSuggestionsSettings";
import { SelectionTransformPicker, selectionPreview, type SelectionTransformPickerProps } from "./SelectionTransformPicker";

describe("selectionPreview", () => {
  const face = "😀"; // two code units
  it.each([
    ["a".repeat(80), "a".repeat(80)],
    ["a".repeat(81), "a".repeat(77) + "…"],
    ["a".repeat(200), "a".repeat(77) + "…"],
    // the 77th character is a surrogate pair: kept whole, never halved
    ["a".repeat(76) + face + "b".repeat(10), "a".repeat(76) + face + "…"],
    [face.repeat(80), face.repeat(80)],
    [face.repeat(81), face.repeat(77) + "…"],
  ])("%#", (text, shown) => {
    expect(selectionPreview(text)).toBe(shown);
    expect(/[\uD800-\uDBFF](?![\uDC00-\uDFFF])/.test(selectionPreview(text))).toBe(false);
  });
});

describe("SelectionTransformPicker", () => {
  const props = (over: Partial<SelectionTransformPickerProps> = {}): SelectionTransformPickerProps => ({
    open: true,
    selection: "teh quick fox",
    suggestedPresetId: "slack_dm",
    suggestionCaption: "Because you're in Slack",
    busy: false,
    resultText: null,
    resultError: null,
    onClose: vi.fn(),
    onPick: vi.fn(),
    onCopy: vi.fn(),
    ...over,
  });

  it("puts the suggested chip first and marks it; a pick shows as pressed; Escape closes", async () => {
    const p = props();
    render(<SelectionTransformPicker {...p} />);
    expect(screen.getByRole("dialog", { name: "Choose a rewrite option for the selected text" })).toBeTruthy();
    expect(screen.getByText("“teh quick fox”")).toBeTruthy();
    expect(screen.getByText("Because you're in Slack")).toBeTruthy();
    const chips = screen.getAllByRole("button").filter((b) => b.dataset.preset);
    expect(chips.map((c) => c.textContent)).toEqual([
      "Slack / DM", "Clean", "Shorter", "Professional", "Casual", "Translate", "Polish", "Email", "Reply",
      "Summarize", "Bullet list", "Tweet", "LLM prompt", "Image prompt", "Commit / PR",
    ]);
    expect(chips[0].hasAttribute("data-suggested")).toBe(true);
    expect(screen.getByRole("button", { name: "Translate" }).title).toBe("Translate to the target language");
    await userEvent.click(screen.getByRole("button", { name: "Polish" }));
    expect(p.onPick).toHaveBeenCalledWith("polish");
    expect(screen.getByRole("button", { name: "Polish" }).getAttribute("aria-pressed")).toBe("true");
    fireEvent.keyDown(window, { key: "Escape" });
    expect(p.onClose).toHaveBeenCalled();
  });

  it("shows busy, the error and the result with its copy button", async () => {
    const view = render(<SelectionTransformPicker {...props({ busy: true })} />);
    expect(screen.getByText("Rewriting…")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Polish" })).toHaveProperty("disabled", true);
    view.rerender(<SelectionTransformPicker {...props({ resultError: "Rewrite failed. Please try again." })} />);
    expect(screen.getByText("Rewrite failed. Please try again. Try another rewrite option.")).toBeTruthy();
    const p = props({ resultText: "The quick fox." });
    view.rerender(<SelectionTransformPicker {...p} />);
    expect(screen.getByText("Rewritten text")).toBeTruthy();
    await userEvent.click(screen.getByRole("button", { name: "Copy" }));
    expect(p.onCopy).toHaveBeenCalled();
  });

  it("renders nothing while closed", () => {
    const { container } = render(<SelectionTransformPicker {...props({ open: false })} />);
    expect(container.innerHTML).toBe("");
  });
});

describe("AppSuggestionsSettings", () => {
  const make = (entries: Record<string, string> = {}) => new MemoryStorage(entries);
  const optIn = (storage: MemoryStorage) => readRewriteOptIn(storage);

  it("a switch asks for the opt-in; accepting stores it with the time and switches the feature on", async () => {
    const storage = make();
    const changed = vi.fn();
    window.addEventListener(WINDOW_AWARE_SETTINGS_CHANGED_EVENT, changed);
    render(<AppSuggestionsSettings storage={storage} now={() => Date.UTC(2026, 0, 2)} />);
    await userEvent.click(screen.getByRole("switch", { name: "Suggest a rewrite based on the app I’m in" }));
    expect(screen.getByRole("heading", { name: "Turn on rewrite tools?" })).toBeTruthy();
    expect((screen.getByRole("switch", { name: "Suggest a rewrite based on the app I’m in" }) as HTMLInputElement).checked).toBe(false);
    expect(document.activeElement?.textContent).toBe("Turn on rewrite tools");
    await userEvent.click(screen.getByRole("button", { name: "Turn on rewrite tools" }));
    expect(optIn(storage)).toEqual({ enabled: true, acceptedAt: "2026-01-02T00:00:00.000Z" });
    expect(readWindowAwareSettings(storage).enabled).toBe(true);
    expect(changed).toHaveBeenCalled();
    window.removeEventListener(WINDOW_AWARE_SETTINGS_CHANGED_EVENT, changed);
  });

  it("× withdraws the opt-in and leaves both off; Escape stores nothing", async () => {
    const storage = make({ [storageKeys.rewriteOptIn]: JSON.stringify({ enabled: false, acceptedAt: "x" }) });
    render(<AppSuggestionsSettings storage={storage} />);
    const selectionSwitch = screen.getByRole("switch", { name: "Rewrite selected text with a hotkey" });
    await userEvent.click(selectionSwitch);
    const writesBefore = storage.writes.length;
    fireEvent.keyDown(window, { key: "Escape" });
    expect(screen.queryByRole("heading", { name: "Turn on rewrite tools?" })).toBeNull();
    expect(storage.writes.length).toBe(writesBefore);
    await userEvent.click(selectionSwitch);
    await userEvent.click(screen.getByRole("button", { name: "Close rewrite tools" }));
    expect(optIn(storage)).toEqual({ enabled: false, acceptedAt: null });
    expect(readWindowAwareSettings(storage)).toMatchObject({ enabled: false, selectionTransformEnabled: false });
  });

  it("the hotkey field stores the trimmed text as typed, a blank Save clears it; a refused hotkey says why", async () => {
    const storage = make({
      [storageKeys.rewriteOptIn]: JSON.stringify({ enabled: true, acceptedAt: "2026-01-01T00:00:00Z" }),
      [storageKeys.windowAwareSettings]: JSON.stringify({ selectionTransformEnabled: true, selectionTransformHotkey: "Ctrl+Shift+J" }),
    });
    const failure = { accelerator: "Ctrl+F13", reason: "unsupported function key f13" };
    const view = render(<AppSuggestionsSettings storage={storage} hotkeyFailure={failure} />);
    const field = screen.getByRole("textbox", { name: "Selected-text rewrite hotkey" });
    expect((field as HTMLInputElement).value).toBe("Ctrl+Shift+J");
    // the failure of another accelerator is not this one's
    expect(screen.queryByRole("alert")).toBeNull();
    for (const [typed, stored] of [
      ["  Ctrl+F13 ", "Ctrl+F13"],
      ["ctrl+shift+k", "ctrl+shift+k"],
      ["   ", ""],
    ]) {
      await userEvent.clear(field);
      if (typed) await userEvent.type(field, typed);
      await userEvent.click(screen.getByRole("button", { name: "Save" }));
      expect(readWindowAwareSettings(storage).selectionTransformHotkey).toBe(stored);
      if (stored === "Ctrl+F13") expect(screen.getByRole("alert").textContent).toBe("This hotkey is not active: unsupported function key f13");
      else expect(screen.queryByRole("alert")).toBeNull();
    }
    await userEvent.click(screen.getByRole("button", { name: "Ctrl+Alt+T" }));
    expect(readWindowAwareSettings(storage).selectionTransformHotkey).toBe("Ctrl+Alt+T");
    expect((field as HTMLInputElement).value).toBe("Ctrl+Alt+T");
    view.rerender(<AppSuggestionsSettings storage={storage} hotkeyFailure={{ accelerator: "Ctrl+Alt+T", reason: "Could not register selection-transform hotkey Ctrl+Alt+T: taken" }} />);
    expect(screen.getByRole("alert").textContent).toBe("This hotkey is not active: Could not register selection-transform hotkey Ctrl+Alt+T: taken");
  });

  it("adds a rule with a compiling pattern only, and removes it", async () => {
    const storage = make();
    render(<AppSuggestionsSettings storage={storage} now={() => 1700000000000} random={() => 0.123456789} />);
    expect(screen.getByText("No custom app rules.")).toBeTruthy();
    const add = screen.getByRole("button", { name: "Add rule" });
    expect(add).toHaveProperty("disabled", true);
    await userEvent.type(screen.getByRole("textbox", { name: "Rule name" }), " My CRM ");
    await userEvent.type(screen.getByRole("textbox", { name: "App name pattern" }), "(");
    await userEvent.click(add);
    expect(readWindowAwareSettings(storage).userRules).toEqual([]);
    await userEvent.clear(screen.getByRole("textbox", { name: "App name pattern" }));
    await userEvent.type(screen.getByRole("textbox", { name: "App name pattern" }), "my-crm");
    await userEvent.selectOptions(screen.getByRole("combobox", { name: "Suggested rewrite" }), "reply");
    await userEvent.click(add);
    expect(readWindowAwareSettings(storage).userRules).toEqual([
      { id: `rule-1700000000000-${(0.123456789).toString(36).slice(2, 7)}`, label: "My CRM", matchRegex: "my-crm", suggest: ["reply"] },
    ]);
    expect(screen.getByText("Custom app rules (1)")).toBeTruthy();
    expect(screen.getByText("→ Reply")).toBeTruthy();
    await userEvent.click(screen.getByRole("button", { name: "Remove" }));
    expect(readWindowAwareSettings(storage).userRules).toEqual([]);
  });

  it("shows the app map once it is loaded", async () => {
    let resolve: (v: { key: string; category: string; suggest: string[] }[]) => void = () => {};
    const loadAppMap = () => new Promise<{ key: string; category: string; suggest: string[] }[]>((r) => (resolve = r));
    render(<AppSuggestionsSettings storage={make()} loadAppMap={loadAppMap} />);
    await userEvent.click(screen.getByRole("button", { name: "Show detected app map" }));
    expect(screen.getByText("Loading…")).toBeTruthy();
    await act(async () => resolve([{ key: "slack", category: "chat", suggest: ["slack_dm", "reply"] }]));
    expect(screen.getByText(/^1 apps detected by name, bundle, package, or window title\./)).toBeTruthy();
    expect(screen.getByText("slack (chat) → Slack / DM, Reply")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Hide detected app map" })).toBeTruthy();
  });

  it("says so when the app map cannot be loaded, and opening the list again asks anew", async () => {
    let attempts = 0;
    const loadAppMap = async () => {
      attempts += 1;
      if (attempts === 1) throw new Error("Failed to fetch dynamically imported module");
      return [{ key: "slack", category: "chat", suggest: ["slack_dm"] }];
    };
    render(<AppSuggestionsSettings storage={make()} loadAppMap={loadAppMap} />);
    await userEvent.click(screen.getByRole("button", { name: "Show detected app map" }));
    expect((await screen.findByRole("alert")).textContent).toBe(APP_MAP_FAILED_TEXT);
    expect(screen.queryByText("Loading…")).toBeNull();
    await userEvent.click(screen.getByRole("button", { name: "Hide detected app map" }));
    await userEvent.click(screen.getByRole("button", { name: "Show detected app map" }));
    expect(await screen.findByText("slack (chat) → Slack / DM")).toBeTruthy();
    expect(attempts).toBe(2);
  });
});
