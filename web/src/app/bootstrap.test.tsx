import { render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it, vi } from "vitest";
import { installErrorReporting, readView } from "./bootstrap";
import { ErrorBoundary } from "./ErrorBoundary";

describe("readView", () => {
  const at = (search: string) => ({ location: { search } }) as Pick<Window, "location">;
  it.each([
    ["?view=preview", "preview"],
    ["?view=recording-indicator", "recording-indicator"],
    ["?view=history", "main"],
    ["", "main"],
  ])("%j -> %s", (search, view) => expect(readView(at(search))).toBe(view));
  it("falls back to the main window without a window or when the address cannot be read", () => {
    expect(readView(undefined)).toBe("main");
    const broken = {
      get location(): Location {
        throw new Error("denied");
      },
    };
    expect(readView(broken)).toBe("main");
  });
});

describe("error reporting", () => {
  it("reports rejections and uncaught errors with their source, wrapping non-errors", () => {
    const capture = vi.fn((_error: unknown, _tags: Record<string, string>) => {
      throw new Error("the reporter itself fails");
    });
    const stop = installErrorReporting(window, capture);
    const rejection = new Event("unhandledrejection") as PromiseRejectionEvent;
    Object.assign(rejection, { reason: "plain text" });
    window.dispatchEvent(rejection);
    window.dispatchEvent(new ErrorEvent("error", { message: "boom" }));
    stop();
    expect(capture.mock.calls.map(([e, tags]) => [(e as Error).message, tags.source])).toEqual([
      ["plain text", "unhandledrejection"],
      ["boom", "window.error"],
    ]);
  });
});

describe("ErrorBoundary", () => {
  function Broken(): never {
    throw new Error("render failed");
  }

  it("shows the error card, reports the error and reloads on request", async () => {
    const capture = vi.fn();
    const reload = vi.fn();
    const quiet = vi.spyOn(console, "error").mockImplementation(() => {});
    render(
      <ErrorBoundary captureException={capture} reload={reload}>
        <Broken />
      </ErrorBoundary>,
    );
    expect(screen.getByRole("heading", { name: "Something went wrong" })).toBeTruthy();
    expect(screen.getByText("An unexpected error occurred. Restart Murvo, then try again.")).toBeTruthy();
    expect(capture).toHaveBeenCalledWith(expect.objectContaining({ message: "render failed" }), expect.objectContaining({ source: "ErrorBoundary" }));
    expect(quiet.mock.calls.some((args) => args[0] === "[ErrorBoundary]")).toBe(true);
    await userEvent.click(screen.getByRole("button", { name: "Restart Murvo" }));
    expect(reload).toHaveBeenCalledOnce();
    quiet.mockRestore();
  });
});
