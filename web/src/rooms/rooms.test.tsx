import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { translatorFor } from "../i18n/i18n";
import { LocaleProvider } from "../i18n/LocaleProvider";
import type { AutostartClient } from "./autostartClient";
import type { SettingsRoomProps } from "./roomProps";
import { SettingsHome } from "./SettingsHome";
import { SettingsView } from "./SettingsView";
import { roomModules, SettingsRoom } from "./SettingsRoom";
import type { SettingsRoomId } from "./settingsRooms";

function roomProps(over: Partial<SettingsRoomProps> = {}): SettingsRoomProps {
  return {
    mode: "clean",
    inputLanguage: "auto",
    uiLanguage: "auto",
    outputLanguage: "English",
    autoCopy: true,
    storeHistory: false,
    hotkey: "Alt+Space",
    hotkeyBehavior: "toggle",
    pasteBehavior: "direct",
    silenceSensitivity: "medium",
    streamingTranscription: false,
    voiceCommandsEnabled: true,
    quietModeEnabled: false,
    showAdvancedSmartTransforms: false,
    onModeChange: vi.fn(),
    onInputLanguageChange: vi.fn(),
    onUiLanguageChange: vi.fn(),
    onOutputLanguageChange: vi.fn(),
    onAutoCopyChange: vi.fn(),
    onStoreHistoryChange: vi.fn(),
    onHotkeyChange: vi.fn(() => true),
    onHotkeyBehaviorChange: vi.fn(),
    onPasteBehaviorChange: vi.fn(),
    onSilenceSensitivityChange: vi.fn(),
    onStreamingTranscriptionChange: vi.fn(),
    onVoiceCommandsEnabledChange: vi.fn(),
    onQuietModeEnabledChange: vi.fn(),
    onShowAdvancedSmartTransformsChange: vi.fn(),
    onResetSettings: vi.fn(),
    recording: false,
    backendReachable: undefined,
    hotkeyRegistered: true,
    hotkeyRegistrationFailed: false,
    appVersion: null,
    invoke: null,
    ...over,
  };
}

async function openRoom(section: SettingsRoomId, over: Partial<SettingsRoomProps> = {}) {
  const props = roomProps(over);
  const view = render(<SettingsRoom section={section} {...props} />);
  await waitFor(() => expect(view.container.querySelector(`[data-section="${section}"]`)).not.toBeNull());
  return { props, view };
}

beforeAll(async () => {
  await Promise.all(Object.values(roomModules).map((load) => load()));
});

afterEach(() => {
  vi.useRealTimers();
});

describe("hotkey field", () => {
  const field = () => screen.getByRole("button", { name: /Current hotkey|Press your key combination/ });

  it("saves a normalised combination and says so only after it was persisted", async () => {
    const { props } = await openRoom("hotkey");
    fireEvent.click(field());
    fireEvent.keyDown(field(), { code: "ControlLeft", key: "Control", ctrlKey: true });
    expect(screen.getByText("Ctrl+…")).toBeTruthy();
    fireEvent.keyDown(field(), { code: "KeyK", key: "K", ctrlKey: true, shiftKey: true });
    await screen.findByText("Saved: Ctrl+Shift+K");
    expect(props.onHotkeyChange).toHaveBeenCalledWith("Ctrl+Shift+K");
    expect(field().getAttribute("aria-pressed")).toBe("false");
  });

  it("refuses Enter alone without handing it on, and stays armed", async () => {
    const { props } = await openRoom("hotkey");
    fireEvent.keyDown(field(), { code: "Enter", key: "Enter" });
    expect(field().getAttribute("aria-pressed")).toBe("true");
    const pressed = fireEvent.keyDown(field(), { code: "Enter", key: "Enter" });
    expect(pressed).toBe(false); // default action prevented
    expect(screen.getByText("Enter needs Ctrl, Alt, or Win with it.")).toBeTruthy();
    expect(props.onHotkeyChange).not.toHaveBeenCalled();
    expect(field().getAttribute("aria-pressed")).toBe("true");
  });

  it("does not claim a save the main window refused", async () => {
    await openRoom("hotkey", { onHotkeyChange: vi.fn(async () => false) });
    fireEvent.click(field());
    fireEvent.keyDown(field(), { code: "KeyJ", key: "j", altKey: true });
    await screen.findByText("That hotkey could not be saved. Try another combination.");
    expect(screen.queryByText(/^Saved:/)).toBeNull();
  });

  it("Escape disarms, and a message goes after 4 s", async () => {
    await openRoom("hotkey");
    vi.useFakeTimers();
    fireEvent.click(field());
    fireEvent.keyDown(field(), { code: "KeyK", key: "k" });
    expect(screen.getByText(/would fire every time/)).toBeTruthy();
    act(() => vi.advanceTimersByTime(3999));
    expect(screen.queryByText(/would fire every time/)).not.toBeNull();
    act(() => vi.advanceTimersByTime(1));
    expect(screen.queryByText(/would fire every time/)).toBeNull();
    fireEvent.keyDown(field(), { code: "Escape", key: "Escape" });
    expect(field().getAttribute("aria-pressed")).toBe("false");
    expect(screen.getByText("Active — works from any app.")).toBeTruthy();
  });

  it("silence sensitivity waits for auto-stop; reset to default works while recording", async () => {
    const { props, view } = await openRoom("hotkey", { recording: true });
    expect((screen.getByLabelText("Silence sensitivity") as HTMLSelectElement).disabled).toBe(true);
    fireEvent.click(screen.getByRole("button", { name: "Reset to default (Ctrl+Shift+Space)" }));
    expect(props.onHotkeyChange).toHaveBeenCalledWith("CommandOrControl+Shift+Space");
    view.rerender(<SettingsRoom section="hotkey" {...roomProps({ hotkeyBehavior: "auto_stop" })} />);
    expect((screen.getByLabelText("Silence sensitivity") as HTMLSelectElement).disabled).toBe(false);
  });

  it.each(["en", "he", "ru"])("in %s the reset button names the default hotkey, whatever is set", async (locale) => {
    render(
      <LocaleProvider locale={locale}>
        <SettingsRoom section="hotkey" {...roomProps({ hotkey: "Alt+Space" })} />
      </LocaleProvider>,
    );
    const label = `${translatorFor(locale)("settings.hotkey.reset_default_prefix")}Ctrl+Shift+Space)`;
    expect(await screen.findByRole("button", { name: label })).toBeTruthy();
  });
});

describe("rooms", () => {
  it("a blank Write in passes nothing on and gives back the stored language when left", async () => {
    const { props } = await openRoom("languageModes", { outputLanguage: "German" });
    const input = screen.getByLabelText("Write in") as HTMLInputElement;
    fireEvent.change(input, { target: { value: "" } });
    expect(props.onOutputLanguageChange).not.toHaveBeenCalled();
    fireEvent.blur(input);
    expect(input.value).toBe("German");
    fireEvent.change(input, { target: { value: "French" } });
    expect(props.onOutputLanguageChange).toHaveBeenCalledWith("French");
  });

  it("the spoken-language rows mark the choice and pass it on", async () => {
    const { props } = await openRoom("languageModes", { inputLanguage: "he" });
    expect(screen.getByRole("button", { name: /עברית/ }).getAttribute("aria-pressed")).toBe("true");
    await userEvent.click(screen.getByRole("button", { name: /Русский/ }));
    expect(props.onInputLanguageChange).toHaveBeenCalledWith("ru");
  });

  it("Test paste is for direct paste only, runs one paste at a time and reports it", async () => {
    let finish = () => {};
    const invoke = vi.fn(() => new Promise<null>((resolve) => (finish = () => resolve(null)))) as unknown as NonNullable<SettingsRoomProps["invoke"]>;
    const { view } = await openRoom("output", { invoke, pasteBehavior: "clipboard" });
    const button = () => screen.getByRole("button", { name: "Test paste" }) as HTMLButtonElement;
    expect(button().disabled).toBe(true);
    view.rerender(<SettingsRoom section="output" {...roomProps({ invoke, pasteBehavior: "direct" })} />);
    await userEvent.click(button());
    await userEvent.click(button());
    expect(invoke).toHaveBeenCalledTimes(1);
    expect(invoke).toHaveBeenCalledWith("paste_into_active_window", { text: "Hello from Murvo!" });
    expect(button().disabled).toBe(true);
    await act(async () => finish());
    await screen.findByText("Done — check your focused window");
    expect(button().disabled).toBe(false);
  });

  it("reset all settings needs a second press within 4 s", async () => {
    const { props } = await openRoom("connectedAdvanced");
    vi.useFakeTimers();
    fireEvent.click(screen.getByRole("button", { name: "Reset all settings" }));
    expect(screen.getByText("This will clear all local settings.")).toBeTruthy();
    act(() => vi.advanceTimersByTime(4000));
    fireEvent.click(screen.getByRole("button", { name: "Reset all settings" }));
    expect(props.onResetSettings).not.toHaveBeenCalled();
    fireEvent.click(screen.getByRole("button", { name: "Click again to confirm reset" }));
    expect(props.onResetSettings).toHaveBeenCalledTimes(1);
  });

  it.each<[boolean | undefined, string]>([
    [true, "Connected"],
    [false, "Unreachable"],
    [undefined, "Unknown"],
  ])("service status for %s reads %s", async (reachable, text) => {
    await openRoom("connectedAdvanced", { backendReachable: reachable });
    expect(screen.getByText("Service status").parentElement?.textContent).toContain(text);
  });

  it("About shows the version once known and opens the shortcuts dialog", async () => {
    const onOpenShortcuts = vi.fn();
    await openRoom("about", { appVersion: "0.5.1-beta", about: { onOpenShortcuts } });
    expect(screen.getByText("Murvo v0.5.1-beta")).toBeTruthy();
    await userEvent.click(screen.getByRole("button", { name: "Keyboard shortcuts" }));
    expect(onOpenShortcuts).toHaveBeenCalled();
    expect(screen.getByRole("link", { name: "Privacy policy" }).getAttribute("target")).toBe("_blank");
  });
});

describe("start at login", () => {
  const client = (over: Partial<AutostartClient> = {}): AutostartClient => {
    let on = false;
    return {
      isEnabled: vi.fn(async () => on),
      enable: vi.fn(async () => {
        on = true;
      }),
      disable: vi.fn(async () => {
        on = false;
      }),
      ...over,
    };
  };

  it("in a plain browser the checkbox is off and disabled with the browser hint", async () => {
    await openRoom("general");
    const box = screen.getByRole("checkbox", { name: /Start Murvo when/ }) as HTMLInputElement;
    expect(box.disabled).toBe(true);
    expect(screen.getByText(/Only available in the Murvo desktop app/)).toBeTruthy();
  });

  it("ticking enables, and the state is read back", async () => {
    const c = client();
    await openRoom("general", { autostartClient: c });
    const box = screen.getByRole("checkbox", { name: /Start Murvo when/ }) as HTMLInputElement;
    await waitFor(() => expect(box.disabled).toBe(false));
    await userEvent.click(box);
    await waitFor(() => expect(box.checked).toBe(true));
    expect(c.enable).toHaveBeenCalled();
  });

  it("a failure is shown and the state read again", async () => {
    const c = client({ enable: vi.fn(async () => Promise.reject(new Error("no autostart folder"))) });
    await openRoom("general", { autostartClient: c });
    const box = screen.getByRole("checkbox", { name: /Start Murvo when/ }) as HTMLInputElement;
    await waitFor(() => expect(box.disabled).toBe(false));
    await userEvent.click(box);
    await screen.findByText("Could not update startup setting: no autostart folder");
    expect(box.checked).toBe(false);
    expect(c.isEnabled).toHaveBeenCalledTimes(2);
  });
});

describe("settings home", () => {
  it("searches the capabilities and opens the room of a result", async () => {
    const onOpenRoom = vi.fn();
    render(<SettingsHome summaries={{ hotkey: "Alt+Space" }} onOpenRoom={onOpenRoom} />);
    expect(screen.getByRole("list", { name: "Settings rooms" }).textContent).toContain("Alt+Space");
    await userEvent.type(screen.getByPlaceholderText("Search settings"), "HOTKEY");
    const results = screen.getByRole("region", { name: "Settings search results" });
    expect(results.textContent).toContain("Keyboard shortcuts");
    await userEvent.click(screen.getByRole("button", { name: "Keyboard shortcuts" }));
    expect(onOpenRoom).toHaveBeenCalledWith("about", { fromKeyboard: false });
    await userEvent.clear(screen.getByPlaceholderText("Search settings"));
    await userEvent.type(screen.getByPlaceholderText("Search settings"), "zzz");
    expect(screen.getByText("No settings match that search.")).toBeTruthy();
  });
});

describe("settings view", () => {
  it("keeps a heavier room's half-typed field across navigation, and creates the lighter ones anew", async () => {
    const invoke = vi.fn(async () => null) as unknown as NonNullable<SettingsRoomProps["invoke"]>;
    const refs = { current: {} };
    const view = (open: boolean, room: SettingsRoomId | null) => (
      <SettingsView open={open} room={room} summaries={{}} onOpenRoom={vi.fn()} roomButtonRefs={refs} roomProps={roomProps({ invoke })} />
    );
    const { rerender } = render(view(true, "connectedAdvanced"));
    const passphrase = (await screen.findByLabelText("Backup passphrase")) as HTMLInputElement;
    fireEvent.change(passphrase, { target: { value: "half typed" } });
    rerender(view(true, null));
    expect(screen.getByRole("list", { name: "Settings rooms" })).toBeTruthy();
    rerender(view(false, null));
    rerender(view(true, "connectedAdvanced"));
    expect((screen.getByLabelText("Backup passphrase") as HTMLInputElement).value).toBe("half typed");
    rerender(view(true, "hotkey"));
    await screen.findByRole("button", { name: /Current hotkey/ });
    expect(document.querySelector('[data-room="connectedAdvanced"]')?.hasAttribute("hidden")).toBe(true);
  });
});
