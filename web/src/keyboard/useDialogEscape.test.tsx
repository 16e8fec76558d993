import { fireEvent, render, screen } from "@testing-library/react";
import { useRef, useState } from "react";
import { describe, expect, it, vi } from "vitest";
import { useDialogEscape } from "./useDialogEscape";

function Harness({ onEscape }: { onEscape: () => void }) {
  const [open, setOpen] = useState(false);
  const [opener, setOpener] = useState(true);
  const first = useRef<HTMLInputElement>(null);
  const surface = useRef<HTMLDivElement>(null);
  useDialogEscape({
    open,
    onEscape: () => {
      onEscape();
      setOpen(false);
    },
    initialFocusRef: first,
    surfaceRef: surface,
  });
  return (
    <div>
      {opener && (
        <button type="button" onClick={() => setOpen(true)}>
          open
        </button>
      )}
      <button type="button" onClick={() => setOpener(false)}>
        drop opener
      </button>
      {open && (
        <div role="dialog" ref={surface}>
          <input ref={first} aria-label="field" />
          <button type="button">inside</button>
          <div role="dialog">
            <button type="button">nested</button>
          </div>
        </div>
      )}
    </div>
  );
}

describe("useDialogEscape", () => {
  it("focuses the dialog, arms a text field, closes on the second Escape and gives the focus back", () => {
    const onEscape = vi.fn();
    const later = vi.fn();
    window.addEventListener("keydown", later);
    render(<Harness onEscape={onEscape} />);
    const opener = screen.getByText("open");
    opener.focus();
    fireEvent.click(opener);
    const field = screen.getByLabelText("field");
    expect(document.activeElement).toBe(field);

    fireEvent.keyDown(field, { key: "Escape" });
    expect(onEscape).not.toHaveBeenCalled();
    fireEvent.keyDown(field, { key: "x" });
    fireEvent.keyDown(field, { key: "Escape" });
    expect(onEscape).not.toHaveBeenCalled();
    fireEvent.keyDown(field, { key: "Escape" });
    expect(onEscape).toHaveBeenCalledTimes(1);
    expect(document.activeElement).toBe(opener);
    // Escape events it handled never reached the later window listener
    expect(later.mock.calls.filter(([e]) => (e as KeyboardEvent).key === "Escape")).toHaveLength(0);
    window.removeEventListener("keydown", later);
  });

  it("leaves Escape from a nested dialog to that dialog", () => {
    const onEscape = vi.fn();
    render(<Harness onEscape={onEscape} />);
    fireEvent.click(screen.getByText("open"));
    fireEvent.keyDown(screen.getByText("nested"), { key: "Escape" });
    expect(onEscape).not.toHaveBeenCalled();
    fireEvent.keyDown(screen.getByText("inside"), { key: "Escape" });
    expect(onEscape).toHaveBeenCalledTimes(1);
  });

  it("does not move the focus to an element that has gone", () => {
    render(<Harness onEscape={() => {}} />);
    const opener = screen.getByText("open");
    opener.focus();
    fireEvent.click(opener);
    fireEvent.click(screen.getByText("drop opener"));
    fireEvent.keyDown(screen.getByText("inside"), { key: "Escape" });
    expect(opener.isConnected).toBe(false);
    expect(screen.queryByRole("dialog")).toBeNull();
  });
});
