import { act, fireEvent, render, screen } from "@testing-library/react";
import { createRef } from "react";
import { describe, expect, it, vi } from "vitest";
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
