import { act, fireEvent, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it, vi } from "vitest";
import type { Invoke, Listen, ShellEvent } from "../shell/bridge";
import { PreviewView } from "./PreviewView";
import { BURST_DOTS, RecordingIndicatorView } from "./RecordingIndicatorView";

function fakeShell(answers: Record<string, (args?: Record<string, unknown>) => unknown> = {}) {
  const calls: [string, Record<string, unknown> | undefined][] = [];
  const handlers = new Map<string, (e: ShellEvent<unknown>) => void>();
  const invoke = (async (cmd: string, args?: Record<string, unknown>) => {
    calls.push([cmd, args]);
    const answer = answers[cmd];
    return answer ? answer(args) : null;
  }) as Invoke;
  const listen: Listen = async (event, handler) => {
    handlers.set(event, handler as (e: ShellEvent<unknown>) => void);
    return () => handlers.delete(event);
  };
  const emit = (event: string, payload: unknown) => act(() => handlers.get(event)?.({ event, id: 1, payload }));
  return { invoke, listen, calls, emit, handlers };
}

describe("PreviewView", () => {
  it("shows the text of its address without asking the native side", () => {
    const shell = fakeShell();
    render(<PreviewView search="?view=preview&previewText=Hello%20there" invoke={shell.invoke} listen={shell.listen} />);
    expect(screen.getByRole("dialog", { name: "Murvo transcript preview" })).toBeTruthy();
    expect(screen.getByText("Hello there")).toBeTruthy();
    expect(shell.calls).toEqual([]);
    expect(shell.handlers.size).toBe(0);
  });

  it("waits, takes the pending text once listening, and follows new texts", async () => {
    const shell = fakeShell({ murvo_take_preview_text: () => "pending text" });
    render(<PreviewView search="?view=preview" invoke={shell.invoke} listen={shell.listen} />);
    expect(screen.getByText("Waiting for transcript…")).toBeTruthy();
    expect(await screen.findByText("pending text")).toBeTruthy();
    shell.emit("murvo:preview-text", "newer text");
    expect(screen.getByText("newer text")).toBeTruthy();
  });

  it("says so when it cannot reach the native side", async () => {
    const shell = fakeShell({
      murvo_take_preview_text: () => {
        throw "no bridge";
      },
    });
    render(<PreviewView search="" invoke={shell.invoke} listen={shell.listen} />);
    expect(await screen.findByText("Couldn’t connect to Murvo. Close the preview and try again.")).toBeTruthy();
  });

  it("Paste hides the preview first, waits for the focus to go, then pastes", async () => {
    const shell = fakeShell();
    const order: string[] = [];
    const waitForFocusLoss = vi.fn(async () => void order.push("focus gone"));
    const invoke = (async (cmd: string, args?: Record<string, unknown>) => {
      order.push(cmd);
      return shell.invoke(cmd, args);
    }) as Invoke;
    render(<PreviewView search="?previewText=Paste%20me" invoke={invoke} listen={shell.listen} waitForFocusLoss={waitForFocusLoss} />);
    await userEvent.click(screen.getByRole("button", { name: "Paste" }));
    expect(order).toEqual(["murvo_hide_preview_window", "focus gone", "paste_into_active_window"]);
    expect(shell.calls.at(-1)).toEqual(["paste_into_active_window", { text: "Paste me" }]);
  });

  it("a failed paste brings the preview back with the advice", async () => {
    const shell = fakeShell({
      paste_into_active_window: () => {
        throw "could not paste";
      },
    });
    render(<PreviewView search="?previewText=Text" invoke={shell.invoke} listen={shell.listen} waitForFocusLoss={async () => {}} />);
    await userEvent.click(screen.getByRole("button", { name: "Paste" }));
    expect(shell.calls.at(-1)).toEqual(["murvo_show_preview_window", { text: "Text" }]);
    shell.emit("murvo:preview-text", "Text");
    expect(screen.getByRole("status").textContent).toBe("Couldn’t paste. Copy the transcript instead.");
  });

  it("a follow-up transcript with the same text clears what the last paste or copy said", async () => {
    const shell = fakeShell({ murvo_take_preview_text: () => "Same words" });
    let focusGone: () => void = () => {};
    const waitForFocusLoss = () => new Promise<void>((r) => (focusGone = r));
    render(<PreviewView search="" invoke={shell.invoke} listen={shell.listen} writeClipboard={async () => {}} waitForFocusLoss={waitForFocusLoss} />);
    await screen.findByText("Same words");
    await userEvent.click(screen.getByRole("button", { name: "Copy" }));
    expect(screen.getByRole("status").textContent).toBe("Copied to clipboard.");
    // the next dictation says the same and shows the preview again
    shell.emit("murvo:preview-text", "Same words");
    expect(screen.queryByRole("status")).toBeNull();

    // a paste that is still waiting for the focus when the next transcript arrives
    await userEvent.click(screen.getByRole("button", { name: "Paste" }));
    expect(screen.getByRole("status").textContent).toBe("Pasting…");
    shell.emit("murvo:preview-text", "Same words");
    expect(screen.queryByRole("status")).toBeNull();
    await act(async () => focusGone());
  });

  it("Copy writes the clipboard and hides; a failed copy says try again; Escape and Dismiss hide", async () => {
    const shell = fakeShell();
    const writeClipboard = vi.fn().mockResolvedValueOnce(undefined).mockRejectedValueOnce(new Error("denied"));
    render(<PreviewView search="?previewText=Copy%20me" invoke={shell.invoke} listen={shell.listen} writeClipboard={writeClipboard} />);
    await userEvent.click(screen.getByRole("button", { name: "Copy" }));
    expect(writeClipboard).toHaveBeenCalledWith("Copy me");
    expect(screen.getByRole("status").textContent).toBe("Copied to clipboard.");
    expect(shell.calls.at(-1)?.[0]).toBe("murvo_hide_preview_window");
    await userEvent.click(screen.getByRole("button", { name: "Copy" }));
    expect(screen.getByRole("status").textContent).toBe("Couldn’t copy. Try again.");
    shell.calls.length = 0;
    fireEvent.keyDown(document.body, { key: "Escape" });
    await userEvent.click(screen.getByRole("button", { name: "Dismiss preview" }));
    await userEvent.click(screen.getByRole("button", { name: "Dismiss" }));
    expect(shell.calls.map(([cmd]) => cmd)).toEqual(["murvo_hide_preview_window", "murvo_hide_preview_window", "murvo_hide_preview_window"]);
  });

  it("without a text Copy and Paste do nothing", () => {
    const shell = fakeShell();
    render(<PreviewView search="" invoke={shell.invoke} listen={shell.listen} />);
    expect(screen.getByRole("button", { name: "Paste" })).toHaveProperty("disabled", true);
    expect(screen.getByRole("button", { name: "Copy" })).toHaveProperty("disabled", true);
  });
});

describe("RecordingIndicatorView", () => {
  it("starts listening, follows the known phases and ignores others", async () => {
    const shell = fakeShell();
    const { container } = render(<RecordingIndicatorView listen={shell.listen} inShell />);
    expect(screen.getByRole("img", { name: "Murvo is listening" })).toBeTruthy();
    expect(container.querySelectorAll(".indicator-bar")).toHaveLength(5);
    await vi.waitFor(() => expect(shell.handlers.size).toBe(1));
    shell.emit("murvo:indicator-phase", "processing");
    expect(screen.getByRole("img", { name: "Murvo is processing" })).toBeTruthy();
    expect([...container.querySelectorAll(".indicator-arc")].map((c) => [c.getAttribute("r"), c.getAttribute("stroke-dasharray")])).toEqual([
      ["12", "24 51"],
      ["8.5", "18 35"],
      ["5", "9 23"],
    ]);
    shell.emit("murvo:indicator-phase", "sideways");
    expect(container.querySelector("[data-phase]")?.getAttribute("data-phase")).toBe("processing");
    shell.emit("murvo:indicator-phase", "done");
    const dots = [...container.querySelectorAll<SVGCircleElement>(".indicator-dot")];
    expect(dots).toHaveLength(16);
    expect(dots.every((d) => d.getAttribute("cx") === "60" && d.getAttribute("cy") === "32")).toBe(true);
    expect(dots[0].style.getPropertyValue("--dx")).toBe(`${Math.cos((-5 * Math.PI) / 180) * 18}px`);
    shell.emit("murvo:indicator-phase", "hidden");
    expect(container.querySelector(".recording-indicator")?.children).toHaveLength(0);
  });

  it("the burst dots follow their formula", () => {
    // dot 5: angle 112.5 + (185 mod 11 = 9) - 5 = 116.5 degrees, distance 18 + (265 mod 13 = 5) = 23, radius 2 + 0.75 * 2
    const d = BURST_DOTS[5];
    expect(d.dx).toBeCloseTo(Math.cos((116.5 * Math.PI) / 180) * 23, 10);
    expect(d.dy).toBeCloseTo(Math.sin((116.5 * Math.PI) / 180) * 23, 10);
    expect([d.r, d.colour, BURST_DOTS[15].colour]).toEqual([3.5, "#34D399", "#FBBF24"]);
  });

  it("outside the shell nothing is subscribed", () => {
    const shell = fakeShell();
    render(<RecordingIndicatorView listen={shell.listen} inShell={false} />);
    expect(shell.handlers.size).toBe(0);
  });
});
