// A virtual clock with interval and timeout timers, advanced by the test.

export class FakeClock {
  time = 0;
  private nextId = 1;
  private timers = new Map<number, { at: number; every: number | null; run: () => void }>();

  now = () => this.time;

  setInterval = (run: () => void, ms: number) => this.add(run, ms, ms);
  clearInterval = (id: unknown) => void this.timers.delete(id as number);
  setTimeout = (run: () => void, ms: number) => this.add(run, ms, null);
  clearTimeout = (id: unknown) => void this.timers.delete(id as number);

  pending() {
    return this.timers.size;
  }

  private add(run: () => void, ms: number, every: number | null) {
    const id = this.nextId++;
    this.timers.set(id, { at: this.time + ms, every, run });
    return id;
  }

  /** Advance to `time + ms`, running every due timer at its own moment, in order. */
  advance(ms: number, beforeEach?: (time: number) => void) {
    const end = this.time + ms;
    for (;;) {
      let dueId = -1;
      let due = Number.POSITIVE_INFINITY;
      for (const [id, t] of this.timers) if (t.at <= end && t.at < due) [dueId, due] = [id, t.at];
      if (dueId < 0) break;
      const timer = this.timers.get(dueId)!;
      this.time = timer.at;
      if (timer.every === null) this.timers.delete(dueId);
      else timer.at += timer.every;
      beforeEach?.(this.time);
      timer.run();
    }
    this.time = end;
  }
}
