import { act, fireEvent, render, screen } from "@testing-library/react";
import { createRef, useState } from "react";
import { describe, expect, it, vi } from "vitest";
import { MemoryStorage } from "../testing/memoryStorage";
import { PrivacyActions } from "../rooms/PrivacyActions";
import * as icons from "./icons";
import { ShortcutsDialog } from "./ShortcutsDialog";
import { Splash, useSplashPresence } from "./Splash";

describe("Splash", () => {
  function Host({ ready }: { ready: boolean }) {
    const present = useSplashPresence(ready);
    return present ? <Splash appReady={ready} /> : <p>gone</p>;
  }

  it("covers the window until start-up ends, fades, and is removed 450 ms later", () => {
    vi.useFakeTimers();
    try {
      const { container, rerender } = render(<Host ready={false} />);
      const splash = container.querySelector(".app-splash")!;
      expect(splash.getAttribute("aria-hidden")).toBe("true");
      expect(splash.classList.contains("app-splash--fading")).toBe(false);
      expect(splash.textContent).toBe("Murvo");
      expect(splash.querySelectorAll(".splash-dot")).toHaveLength(3);
      rerender(<Host ready={true} />);
      expect(container.querySelector(".app-splash--fading")).not.toBeNull();
      act(() => vi.advanceTimersByTime(449));
      expect(container.querySelector(".app-splash")).not.toBeNull();
      act(() => vi.advanceTimersByTime(1));
      expect(screen.getByText("gone")).toBeTruthy();
    } finally {
      vi.useRealTimers();
    }
  });
});

describe("ShortcutsDialog", () => {
  it.each([
    ["", "Ctrl+Shift+Space"],
    ["Alt+Space", "Alt+Space"],
    ["CommandOrControl+Shift+Space", "Ctrl+Shift+Space"],
    ["Super+K", "Win+K"],
  ])("shows hotkey %j as %j and the navigation table", (hotkey, shown) => {
    const ref = createRef<HTMLDialogElement>();
    render(<ShortcutsDialog dialogRef={ref} hotkey={hotkey} />);
    const dialog = ref.current!;
    expect(dialog.tagName).toBe("DIALOG");
    expect(dialog.getAttribute("aria-modal")).toBe("true");
    const title = document.getElementById(dialog.getAttribute("aria-labelledby")!)!;
    expect(title.textContent).toBe("Keyboard shortcuts");
    const rows = [...dialog.querySelectorAll(".shortcut-row")].map((row) => [
      row.querySelector(".shortcut-description")!.textContent,
      [...row.querySelectorAll("kbd")].map((k) => k.textContent).join("+"),
    ]);
    expect(rows).toEqual([
      ["Start or stop dictation", shown],
      ["Open Settings", "Ctrl+,"],
      ["Open Settings", "Ctrl+D"],
      ["Open History", "Ctrl+H"],
      ["Open History search", "Ctrl+K"],
      ["Open Compose", "Ctrl+Shift+C"],
      ["Back", "Escape"],
    ]);
  });

  it("closes from its button and from a click on the backdrop, not from a click inside", () => {
    const ref = createRef<HTMLDialogElement>();
    render(<ShortcutsDialog dialogRef={ref} hotkey="Alt+Space" />);
    const dialog = ref.current!;
    const close = vi.fn();
    dialog.close = close;
    fireEvent.click(screen.getByText("Dictation", { selector: "h3" }));
    expect(close).not.toHaveBeenCalled();
    fireEvent.click(screen.getByRole("button", { name: "Close", hidden: true }));
    fireEvent.click(dialog);
    expect(close).toHaveBeenCalledTimes(2);
  });
});

describe("PrivacyActions", () => {
  function Host({ storage, invoke, after }: { storage: MemoryStorage; invoke?: () => Promise<unknown>; after: () => void }) {
    const [confirm, setConfirm] = useState(false);
    const [message, setMessage] = useState("");
    return (
      <PrivacyActions
        onOpenPreferences={() => {}}
        onAfterReset={after}
        resetOptions={{ storage, invoke: invoke as never }}
        confirmRequested={confirm}
        setConfirmRequested={setConfirm}
        statusMessage={message}
        setStatusMessage={setMessage}
      />
    );
  }

  it("asks first, wipes the desktop keys and the keychain, and says what it did", async () => {
    const storage = new MemoryStorage({ "murvo.desktop.settings.v1": "{}", "murvo.desktop.consent.v1": "{}", "murvo.desktop.x": "1", "murvo:textSnippets": "[]" });
    const after = vi.fn();
    render(<Host storage={storage} invoke={() => Promise.resolve(null)} after={after} />);
    expect(screen.getByRole("region", { name: "Privacy and data controls" })).toBeTruthy();
    fireEvent.click(screen.getByText("Delete all local data"));
    expect(screen.queryByText("Delete all local data")).toBeNull();
    expect(screen.getByRole("alertdialog", { name: "Confirm local data deletion" })).toBeTruthy();
    await act(async () => fireEvent.click(screen.getByText("Yes, wipe my data")));
    expect(screen.getByRole("status").textContent).toBe("Cleared 3 local data entries and the keychain session.");
    expect([...storage.map.keys()]).toEqual(["murvo:textSnippets"]);
    expect(after).toHaveBeenCalledWith({ storageKeysCleared: 3, keychainCleared: "yes", errors: [] });
    expect(screen.queryByRole("alertdialog")).toBeNull();
  });

  it("reports a failing keychain and logs the errors", async () => {
    const storage = new MemoryStorage({ "murvo.desktop.settings.v1": "{}" });
    const log = vi.spyOn(console, "error").mockImplementation(() => {});
    render(<Host storage={storage} invoke={() => Promise.reject("locked")} after={() => {}} />);
    fireEvent.click(screen.getByText("Delete all local data"));
    await act(async () => fireEvent.click(screen.getByText("Yes, wipe my data")));
    expect(screen.getByRole("status").textContent).toBe(
      "Cleared 1 local data entry, but 1 entry could not be removed. Try again, then contact support if it keeps failing.",
    );
    expect(log).toHaveBeenCalledWith("local-data reset errors", ["failed to clear keychain: locked"]);
    log.mockRestore();
  });

  it("cancel drops the request and keeps the data", () => {
    const storage = new MemoryStorage({ "murvo.desktop.settings.v1": "{}" });
    render(<Host storage={storage} after={() => {}} />);
    fireEvent.click(screen.getByText("Delete all local data"));
    fireEvent.click(screen.getByText("Cancel"));
    expect(screen.queryByRole("alertdialog")).toBeNull();
    expect(storage.map.size).toBe(1);
  });
});

describe("icons", () => {
  const lineIcons = Object.entries(icons).filter(([name]) => name.endsWith("Icon"));

  it("has the twelve line icons, each hidden and drawn with the shared stroke setup", () => {
    expect(lineIcons).toHaveLength(12);
    for (const [name, Icon] of lineIcons) {
      const { container, unmount } = render(<Icon size={20} className="x" />);
      const svg = container.querySelector("svg")!;
      expect(svg.getAttribute("aria-hidden"), name).toBe("true");
      expect(svg.getAttribute("viewBox")).toBe("0 0 24 24");
      expect(svg.getAttribute("width")).toBe("20");
      expect(svg.getAttribute("stroke")).toBe("currentColor");
      expect(svg.getAttribute("stroke-width")).toBe("1.6");
      expect(svg.getAttribute("fill")).toBe("none");
      expect(svg.getAttribute("class")).toBe("x");
      unmount();
    }
  });

  it.each([
    ["MicrophoneIcon", 18],
    ["HistoryIcon", 18],
    ["SettingsIcon", 18],
    ["ShieldIcon", 18],
    ["CloseIcon", 16],
    ["ClockIcon", 16],
    ["BrandMark", 22],
  ] as const)("%s defaults to %i pixels", (name, size) => {
    const Icon = icons[name];
    const { container } = render(<Icon />);
    expect(container.querySelector("svg")!.getAttribute("width")).toBe(String(size));
  });
});
