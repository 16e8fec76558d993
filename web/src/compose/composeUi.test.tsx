import { StrictMode } from "react";
import { act, render, renderHook, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import type { TransformClient, TransformRequest } from "../rewrite/transformClient";
import { ComposeModal, type ComposeModalProps } from "./ComposeModal";
import { COMPOSE_UNAVAILABLE, useCompose, type ComposeDeps } from "./useCompose";

/** A record callback whose recordings the test answers one by one. */
function recordings() {
  const pending: Array<{ resolve: (t: string) => void; reject: (e: unknown) => void }> = [];
  const onRecord = vi.fn(() => new Promise<string>((resolve, reject) => pending.push({ resolve, reject })));
  const answer = async (text: string) => act(async () => pending.shift()!.resolve(text));
  const fail = async (error: unknown) => act(async () => pending.shift()!.reject(error));
  return { onRecord, pending, answer, fail };
}

function renderModal(patch: Partial<ComposeModalProps> = {}) {
  const rec = recordings();
  const props: ComposeModalProps = {
    open: true,
    quietMode: false,
    onClose: vi.fn(),
    onRecord: rec.onRecord,
    onCompose: vi.fn(async () => "Dear Dana, the budget…"),
    onAccept: vi.fn(),
    ...patch,
  };
  const view = render(
    <StrictMode>
      <ComposeModal {...props} />
    </StrictMode>,
  );
  const rerender = (next: Partial<ComposeModalProps>) =>
    view.rerender(
      <StrictMode>
        <ComposeModal {...Object.assign(props, next)} />
      </StrictMode>,
    );
  return { ...rec, props, rerender };
}

const button = (name: string | RegExp) => screen.getByRole("button", { name }) as HTMLButtonElement;
const footer = () => document.querySelector(".compose-modal__footer")?.textContent;

describe("ComposeModal", () => {
  it("starts one goal recording per opening, also under StrictMode, then gathers content and composes", async () => {
    const m = renderModal();
    await act(async () => {});
    expect(m.onRecord).toHaveBeenCalledTimes(1);
    expect(footer()).toBe("Listening for your goal.");
    expect(button("Dictate goal").disabled).toBe(true);
    await m.answer("  A formal mail to Dana about the budget ");
    expect(screen.getByText("“A formal mail to Dana about the budget”")).toBeTruthy();
    expect(footer()).toBe("0/5 content dictations ready.");

    for (const text of ["First point.", "Second point.", "Third point."]) {
      await act(async () => button(/^(Dictate content|Add dictation)$/).click());
      expect(footer()).toBe("Listening for your content.");
      await m.answer(text);
    }
    // chunk 2 again, in place
    await act(async () => button("Dictate content chunk 2 again").click());
    await m.answer("Second point, better.");
    expect(footer()).toBe("3/5 content dictations ready.");

    await act(async () => button("Compose").click());
    expect(m.props.onCompose).toHaveBeenCalledWith("A formal mail to Dana about the budget", "First point.\n\nSecond point, better.\n\nThird point.");
    expect(screen.getByText("Dear Dana, the budget…")).toBeTruthy();
    await act(async () => button("Use this").click());
    expect(m.props.onAccept).toHaveBeenCalledWith("Dear Dana, the budget…");
    expect(m.props.onClose).toHaveBeenCalled();
  });

  it("a sixth content dictation cannot be started", async () => {
    const m = renderModal();
    await act(async () => {});
    await m.answer("goal");
    for (let i = 0; i < 5; i++) {
      await act(async () => button(/^(Dictate content|Add dictation)$/).click());
      await m.answer(`chunk ${i}`);
    }
    expect(screen.queryByRole("button", { name: "Add dictation" })).toBeNull();
    expect(footer()).toBe("5/5 content dictations ready.");
  });

  it("in the error step the content buttons do not record; the goal button starts over", async () => {
    const m = renderModal();
    await act(async () => {});
    await m.answer("goal");
    await act(async () => button("Dictate content").click());
    await m.answer("   ");
    expect(screen.getByRole("alert").textContent).toBe("We couldn't hear your content. Try that recording again.");
    expect(button("Dictate content").disabled).toBe(true);
    await act(async () => button("Dictate goal again").click());
    expect(m.onRecord).toHaveBeenCalledTimes(3);
    expect(footer()).toBe("Listening for your goal.");
  });

  it("a refused microphone shows the help's title and first step", async () => {
    const m = renderModal();
    await act(async () => {});
    await m.fail(new DOMException("Permission denied", "NotAllowedError"));
    expect(screen.getByRole("alert").textContent).toMatch(/^Microphone access is blocked\. /);
  });

  it("a transcript that arrives after the dialog was closed and reopened is dropped", async () => {
    const m = renderModal();
    await act(async () => {});
    m.rerender({ open: false });
    m.rerender({ open: true });
    await act(async () => {});
    expect(m.onRecord).toHaveBeenCalledTimes(2);
    await m.answer("late goal of the first opening");
    expect(screen.queryByText(/late goal/)).toBeNull();
    expect(footer()).toBe("Listening for your goal.");
    await m.answer("fresh goal");
    expect(screen.getByText("“fresh goal”")).toBeTruthy();
  });

  it("Escape and the close button call close; quiet mode hides the hints and the footer", async () => {
    const m = renderModal({ quietMode: true });
    await act(async () => {});
    expect(footer()).toBeUndefined();
    expect(screen.queryByText(/For example/)).toBeNull();
    await act(async () => {
      window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
    });
    expect(m.props.onClose).toHaveBeenCalledTimes(1);
    await act(async () => button("Close Compose").click());
    expect(m.props.onClose).toHaveBeenCalledTimes(2);
  });
});

function composeHook(transform: TransformClient["transform"]) {
  const transcripts: Array<[string, string]> = [];
  const deps: ComposeDeps = {
    transcribe: vi.fn(),
    getUserMedia: () => new Promise<MediaStream>(() => {}),
    settings: () => ({ inputLanguage: "he", transcriptionModel: "auto", backendUrl: "http://127.0.0.1:9" }),
    sessionToken: () => "tok",
    dictionaryPrompt: () => "",
    transformClient: () => ({ transform }),
    setTranscript: (text, at) => transcripts.push([text, at]),
    now: () => Date.parse("2026-01-01T12:00:00Z"),
  };
  return { ...renderHook(() => useCompose(deps)), transcripts };
}

describe("useCompose", () => {
  it("composes with the polish preset and the goal as the system prompt", async () => {
    const seen: TransformRequest[] = [];
    const h = composeHook(async (_t, r) => {
      seen.push(r);
      return { status: "success", presetId: "polish", targetLanguage: null, message: "ok", transformedText: "Dear Dana" };
    });
    await expect(h.result.current.compose("formal mail", "one\n\ntwo")).resolves.toBe("Dear Dana");
    expect(seen).toEqual([{ presetId: "polish", text: "one\n\ntwo", targetLanguage: "", systemPrompt: "formal mail" }]);
    act(() => h.result.current.accept("Dear Dana"));
    expect(h.transcripts).toEqual([["Dear Dana", "2026-01-01T12:00:00.000Z"]]);
  });

  it("a reply other than success fails with its message", async () => {
    const h = composeHook(async () => ({ status: "not_implemented", presetId: "polish", targetLanguage: null, message: "Rewrites are off." }));
    await expect(h.result.current.compose("g", "c")).rejects.toThrow("Rewrites are off.");
    expect(COMPOSE_UNAVAILABLE).toMatch(/Compose is unavailable/);
  });

  it("the compose recording flag follows the recorder and is cleared when the dialog closes", async () => {
    const h = composeHook(async () => {
      throw new Error("unused");
    });
    act(() => h.result.current.openCompose());
    let recording!: Promise<string>;
    act(() => {
      recording = h.result.current.record();
    });
    expect(h.result.current.composeRecording).toBe(true);
    act(() => h.result.current.closeCompose());
    await expect(recording).rejects.toThrow("Compose recording cancelled.");
    expect(h.result.current.composeRecording).toBe(false);
    expect(h.result.current.composeOpen).toBe(false);
  });
});
