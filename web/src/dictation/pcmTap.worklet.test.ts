import vm from "node:vm";
import { describe, expect, it } from "vitest";
import source from "./pcmTap.worklet.js?raw";

interface Block {
  samples: Float32Array;
  end: number;
}

interface Tap {
  /** Runs one render quantum whose first frame is `frame`; null is an input with no channel. */
  render(frame: number, channel: Float32Array | null): boolean;
  flush(): void;
  posted: unknown[];
  blocks(): Block[];
}

/** The worklet in a global scope of its own, as the engine's audio thread runs it. */
function loadTap(): Tap {
  const posted: unknown[] = [];
  const scope: Record<string, unknown> = { currentFrame: 0, Float32Array, Math };
  let processor: {
    process(inputs: Float32Array[][]): boolean;
    port: { onmessage: ((event: { data: unknown }) => void) | null };
  } | null = null;
  scope.AudioWorkletProcessor = class {
    port = { onmessage: null, postMessage: (data: unknown) => posted.push(data) };
  };
  scope.registerProcessor = (_name: string, Processor: new () => typeof processor) => {
    processor = new Processor();
  };
  vm.runInNewContext(source, scope);
  const tap = processor!;
  return {
    render(frame, channel) {
      scope.currentFrame = frame;
      return tap.process([channel ? [channel] : []]);
    },
    flush: () => tap.port.onmessage!({ data: "flush" }),
    posted,
    blocks: () => posted.filter((p) => p !== "flushed") as Block[],
  };
}

const ramp = (from: number, length: number) => Float32Array.from({ length }, (_, i) => (from + i) / 100_000);

describe("the recording worklet", () => {
  it.each([
    { quantum: 128, quanta: 20, start: 0 },
    { quantum: 128, quanta: 17, start: 48_000 },
    // a quantum that does not divide the block splits across two blocks
    { quantum: 100, quanta: 23, start: 7 },
  ])("posts $quantum-frame quanta as 1024-frame blocks ending at their context frame (start $start)", ({ quantum, quanta, start }) => {
    const tap = loadTap();
    // the engine hands the same array for every quantum
    const input = new Float32Array(quantum);
    for (let q = 0; q < quanta; q++) {
      input.set(ramp(q * quantum, quantum));
      expect(tap.render(start + q * quantum, input)).toBe(true);
    }
    const total = quantum * quanta;
    const full = Math.floor(total / 1024);
    // compared after the last quantum: a posted block is never written again
    let blocks = tap.blocks();
    expect(blocks).toHaveLength(full);
    blocks.forEach((block, k) => {
      expect(block.end).toBe(start + (k + 1) * 1024);
      expect(Array.from(block.samples)).toEqual(Array.from(ramp(k * 1024, 1024)));
    });
    tap.flush();
    blocks = tap.blocks();
    const rest = total - full * 1024;
    expect(blocks).toHaveLength(rest > 0 ? full + 1 : full);
    if (rest > 0) {
      expect(blocks[full].end).toBe(start + total);
      expect(Array.from(blocks[full].samples)).toEqual(Array.from(ramp(full * 1024, rest)));
    }
    expect(tap.posted.at(-1)).toBe("flushed");
  });

  it("takes an input with no channel (nothing connected) as no samples, and a flush of nothing only answers", () => {
    const tap = loadTap();
    expect(tap.render(0, null)).toBe(true);
    expect(tap.render(128, new Float32Array(0))).toBe(true);
    tap.flush();
    expect(tap.posted).toEqual(["flushed"]);

    tap.render(256, ramp(0, 128));
    tap.flush();
    tap.flush();
    expect(tap.blocks().map((b) => b.end)).toEqual([384]);
    expect(tap.posted.map((p) => typeof p)).toEqual(["string", "object", "string", "string"]);
  });
});
