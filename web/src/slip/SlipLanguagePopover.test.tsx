import { fireEvent, render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it, vi } from "vitest";
import { SlipLanguagePopover } from "./SlipLanguagePopover";

function setup(value = "en") {
  const onChange = vi.fn();
  const onOpenSettings = vi.fn();
  render(
    <div>
      <SlipLanguagePopover value={value} onChange={onChange} onOpenSettings={onOpenSettings} />
      <button type="button">outside</button>
    </div>,
  );
  const trigger = screen.getByRole("button", { expanded: false });
  return { onChange, onOpenSettings, trigger };
}

const focusedOption = () => {
  const el = document.activeElement as HTMLElement;
  return el.getAttribute("role") === "option" ? el.textContent?.replace("✓", "") : null;
};

describe("SlipLanguagePopover", () => {
  it("opens on the current value, moves with the arrows (wrapping), Home and End", async () => {
    const user = userEvent.setup();
    const { trigger } = setup("en");
    trigger.focus();
    await user.keyboard("{ArrowDown}");
    expect(trigger.getAttribute("aria-expanded")).toBe("true");
    await waitFor(() => expect(focusedOption()).toBe("English"));
    const steps: Array<[string, string]> = [
      ["{ArrowUp}", "Auto"],
      ["{ArrowUp}", "日本語"],
      ["{ArrowDown}", "Auto"],
      ["{End}", "日本語"],
      ["{Home}", "Auto"],
    ];
    for (const [key, label] of steps) {
      await user.keyboard(key);
      await waitFor(() => expect(focusedOption()).toBe(label));
    }
    // only the active option is in the tab order
    const tabbable = screen.getAllByRole("option").filter((o) => o.tabIndex === 0);
    expect(tabbable.map((o) => o.textContent)).toEqual(["Auto"]);
  });

  it("Escape closes and gives the focus back to the trigger; Tab closes without it", async () => {
    const user = userEvent.setup();
    const { trigger } = setup("en");
    trigger.focus();
    await user.keyboard("{Enter}");
    await waitFor(() => expect(focusedOption()).toBe("English"));
    await user.keyboard("{Escape}");
    expect(screen.queryByRole("listbox")).toBeNull();
    await waitFor(() => expect(document.activeElement).toBe(trigger));

    await user.keyboard(" ");
    // the Tab a user presses lands in the open list, whose option takes the focus once shown
    await waitFor(() => expect(focusedOption()).toBe("English"));
    await user.keyboard("{Tab}");
    expect(screen.queryByRole("listbox")).toBeNull();
  });

  it("choosing an option reports its code, closes and refocuses the trigger", async () => {
    const user = userEvent.setup();
    const { trigger, onChange } = setup("en");
    await user.click(trigger);
    await user.click(screen.getByRole("option", { name: "Русский" }));
    expect(onChange).toHaveBeenCalledWith("ru");
    expect(screen.queryByRole("listbox")).toBeNull();
    await waitFor(() => expect(document.activeElement).toBe(trigger));
  });

  it("a value outside the list opens on the first option; a press outside closes without moving the focus", async () => {
    const user = userEvent.setup();
    setup("pt");
    const trigger = screen.getByRole("button", { name: "Auto" });
    await user.click(trigger);
    await waitFor(() => expect(focusedOption()).toBe("Auto"));
    const outside = screen.getByRole("button", { name: "outside" });
    fireEvent.pointerDown(outside);
    expect(screen.queryByRole("listbox")).toBeNull();
    await new Promise((r) => requestAnimationFrame(r));
    expect(document.activeElement).not.toBe(trigger);
  });

  it("the settings link closes the popover and opens the language settings", async () => {
    const user = userEvent.setup();
    const { trigger, onOpenSettings } = setup("en");
    await user.click(trigger);
    await user.click(screen.getByRole("button", { name: "Language settings ›" }));
    expect(onOpenSettings).toHaveBeenCalledOnce();
    expect(screen.queryByRole("listbox")).toBeNull();
  });
});
