import { describe, expect, it } from "vitest";
import { createChunkAggregator } from "./chunkAggregator";
import { detectedLanguage } from "./detectedLanguage";
import { streamedTranslate } from "./streamedTranslate";

function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => ((resolve = res), (reject = rej)));
  return { promise, resolve, reject };
}

const tick = () => new Promise((r) => setTimeout(r, 0));

function harness(mode?: "append" | "replace") {
  const replies: ReturnType<typeof deferred<string>>[] = [];
  const priors: string[] = [];
  const partials: string[] = [];
  const errors: number[] = [];
  const aggregator = createChunkAggregator({
    transcribeChunk: (_blob, prior) => {
      priors.push(prior);
      const d = deferred<string>();
      replies.push(d);
      return d.promise;
    },
    onPartial: (t) => partials.push(t),
    onChunkError: (_e, index) => (errors.push(index), null),
    mode,
  });
  return { aggregator, replies, priors, partials, errors };
}

describe("chunkAggregator", () => {
  it("stitches replies arriving 2, 1, 3 as 1 2 3", async () => {
    const { aggregator, replies, partials } = harness();
    for (let i = 0; i < 3; i++) aggregator.flushChunk(new Blob([`${i}`]));
    replies[1].resolve(" two ");
    await tick();
    expect(partials).toEqual(["two"]);
    replies[0].resolve("one");
    await tick();
    replies[2].resolve("three");
    expect(await aggregator.finalize()).toBe("one two three");
    expect(partials).toEqual(["two", "one two", "one two three"]);
    expect(aggregator.chunkCount()).toBe(3);
  });

  it("gives each chunk the text completed when it was flushed as prior context", async () => {
    const { aggregator, replies, priors } = harness();
    aggregator.flushChunk(new Blob());
    replies[0].resolve("hello");
    await tick();
    aggregator.flushChunk(new Blob());
    aggregator.flushChunk(new Blob());
    expect(priors).toEqual(["", "hello", "hello"]);
  });

  it("a failed chunk leaves a gap and reaches the error handler with its index", async () => {
    const { aggregator, replies, errors } = harness();
    for (let i = 0; i < 5; i++) aggregator.flushChunk(new Blob());
    replies[0].resolve("a");
    replies[1].reject(new Error("429"));
    replies[2].resolve("c");
    replies[3].reject("x");
    replies[4].resolve("e");
    expect(await aggregator.finalize()).toBe("a c e");
    expect(errors.sort()).toEqual([1, 3]);
  });

  it("tidies blanks around line breaks and collapses runs of blanks", async () => {
    const { aggregator, replies } = harness();
    aggregator.flushChunk(new Blob());
    aggregator.flushChunk(new Blob());
    replies[0].resolve("line one  \n   next");
    replies[1].resolve("and   more");
    expect(await aggregator.finalize()).toBe("line one\nnext and more");
  });

  it("replace mode keeps the last non-blank chunk", async () => {
    const { aggregator, replies } = harness("replace");
    for (let i = 0; i < 3; i++) aggregator.flushChunk(new Blob());
    replies[0].resolve("first");
    replies[1].resolve(" second ");
    replies[2].resolve("   ");
    expect(await aggregator.finalize()).toBe("second");
  });

  it("is closed after finalize and computes the final text once", async () => {
    const { aggregator, replies } = harness();
    aggregator.flushChunk(new Blob());
    replies[0].resolve("x");
    expect(await aggregator.finalize()).toBe("x");
    aggregator.flushChunk(new Blob());
    expect(aggregator.chunkCount()).toBe(1);
    expect(await aggregator.finalize()).toBe("x");
  });

  it("cancel fixes the text so far and later replies are not seen", async () => {
    const { aggregator, replies, partials } = harness();
    aggregator.flushChunk(new Blob());
    aggregator.flushChunk(new Blob());
    replies[0].resolve("kept");
    await tick();
    aggregator.cancel();
    replies[1].resolve("late");
    await tick();
    expect(partials).toEqual(["kept"]);
    expect(await aggregator.finalize()).toBe("kept");
  });

  it("swallows a throwing partial callback and a throwing error handler", async () => {
    const aggregator = createChunkAggregator({
      transcribeChunk: async (blob) => {
        if (blob.size === 0) throw new Error("bad");
        return "ok";
      },
      onPartial: () => {
        throw new Error("ui");
      },
      onChunkError: () => {
        throw new Error("handler");
      },
    });
    aggregator.flushChunk(new Blob(["1"]));
    aggregator.flushChunk(new Blob());
    expect(await aggregator.finalize()).toBe("ok");
  });
});

describe("detectedLanguage", () => {
  it.each([
    ["Hebrew", "", "he"],
    [" ENGLISH ", "", "en"],
    ["portuguese", "", "pt"],
    ["ja", "", "ja"],
    ["it", "ciao", null],
    ["italian", "ciao", null],
    [null, "שלום world", "en"],
    [null, "שלום hi", "he"],
    ["auto", "привет мир hi", "ru"],
    ["", "hello мир", "en"],
    [null, "ab שב", "he"],
    [null, "аб ab", "ru"],
    [null, "   ", null],
    [null, "12345 !?", null],
    [null, "東京", null],
  ])("%j with %j -> %s", (detected, transcript, code) => {
    expect(detectedLanguage(detected, transcript)).toBe(code);
  });

  it("gives nothing for a guess outside the supported list", () => {
    expect(detectedLanguage(null, "שלום", ["auto", "en"])).toBeNull();
  });
});

describe("streamedTranslate", () => {
  const availability =
    "Couldn't translate the streamed transcript (translation isn't available on the backend right now); showing the verbatim transcription.";
  it.each([
    ["not translate mode", "clean", "hola", "English", { status: "success", transformedText: "hello" }, { text: "hola" }],
    ["blank text", "translate", "  ", "English", { status: "success", transformedText: "x" }, { text: "  " }],
    ["blank target", "translate", "hola", " ", { status: "success", transformedText: "x" }, { text: "hola" }],
    ["success", "translate", "hola", "English", { status: "success", transformedText: "hello" }, { text: "hello" }],
    ["not implemented", "translate", "hola", "English", { status: "not_implemented" }, { text: "hola", warning: availability }],
    ["no transform call", "translate", "hola", "English", null, { text: "hola", warning: availability }],
    ["no transform call, not translate mode", "clean", "hola", "English", null, { text: "hola" }],
  ] as const)("%s", async (_name, mode, text, target, reply, expected) => {
    const calls: unknown[] = [];
    const out = await streamedTranslate(mode, text, target, reply === null ? null : async (r) => (calls.push(r), reply));
    expect(out).toEqual(expected);
    if (reply?.status === "success" && mode === "translate" && text.trim() && target.trim())
      expect(calls).toEqual([{ presetId: "translate", text, targetLanguage: target }]);
  });

  it("a failure keeps the text with the error's message", async () => {
    const out = await streamedTranslate("translate", "hola", "English", async () => {
      throw new Error("Transformation timed out");
    });
    expect(out).toEqual({
      text: "hola",
      warning: "Couldn't translate the streamed transcript (Transformation timed out); showing the verbatim transcription.",
    });
  });
});
