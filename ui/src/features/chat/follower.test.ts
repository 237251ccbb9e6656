import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { EventFollower, type ChatEvent, type LogPage } from "./follower";

type Page = Partial<LogPage> & { items?: LogPage["items"] };

function follower(options: { cursor?: number | null; log?: (after: number | null) => Promise<Page> | Page } = {}) {
  const applied: { seq: number | null | undefined; replay: boolean }[] = [];
  const asked: (number | null)[] = [];
  const writes: number[] = [];
  let gap: number | null = null;
  const gapWrites: number[] = [];
  const f = new EventFollower(
    {
      fetchLog: async (after) => {
        asked.push(after);
        const page = (await options.log?.(after)) ?? {};
        return { items: [], cursor: after ?? 0, hasMore: false, reset: false, ...page };
      },
      readPosition: async () => (options.cursor === null ? null : { cursor: options.cursor ?? 4, at: 111 }),
      writePosition: async (p) => void writes.push(p.cursor),
      readGapSince: async () => gap,
      writeGapSince: async (at) => {
        gap = at;
        gapWrites.push(at);
      },
      apply: (e, replay) => void applied.push({ seq: e.seq, replay }),
      log: () => {},
    },
    `test-${Math.random()}`,
  );
  return { f, applied, asked, writes, gapWrites };
}

const frame = (seq: number): ChatEvent => ({ type: "message", id: `ev-${seq}`, seq, data: { id: `m${seq}` } });

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe("the event follower", () => {
  it("applies 5, 7, 6 in order and a repeated 6 once", async () => {
    const { f, applied, asked } = follower();
    await f.start();
    for (const seq of [5, 7, 6, 6]) f.receive(frame(seq));
    await f.settled();
    expect(applied.map((a) => a.seq)).toEqual([5, 6, 7]);
    expect(applied.every((a) => !a.replay)).toBe(true);
    expect(f.cursor).toBe(7);
    await vi.advanceTimersByTimeAsync(1000);
    expect(asked).toEqual([4]);
  });

  it("asks the log from the cursor 600 ms after a gap, not before", async () => {
    const { f, applied, asked } = follower({
      log: (after) =>
        after === 4 && asked.length > 1
          ? { items: [5, 6, 7, 8, 9].map((seq) => ({ seq, type: "message", data: {} })), cursor: 9 }
          : {},
    });
    await f.start();
    f.receive(frame(9));
    await vi.advanceTimersByTimeAsync(599);
    expect(asked).toEqual([4]);
    await vi.advanceTimersByTimeAsync(1);
    await f.settled();
    expect(asked).toEqual([4, 4]);
    // 5-8 come from the log; 9 is the parked live frame.
    expect(applied.map((a) => [a.seq, a.replay])).toEqual([
      [5, true],
      [6, true],
      [7, true],
      [8, true],
      [9, false],
    ]);
    expect(f.cursor).toBe(9);
  });

  it("lets parked frames through in order when a catch-up takes longer than 8 s", async () => {
    let answer: (page: Page) => void = () => {};
    const { f, applied } = follower({ log: () => new Promise<Page>((r) => (answer = r)) });
    const started = f.start();
    await vi.advanceTimersByTimeAsync(0);
    f.receive(frame(7));
    f.receive(frame(5));
    await vi.advanceTimersByTimeAsync(7999);
    expect(applied).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    await f.settled();
    expect(applied.map((a) => a.seq)).toEqual([5, 7]);
    // The log's copies of what went through are not applied again.
    answer({ items: [5, 6, 7].map((seq) => ({ seq, type: "message", data: {} })), cursor: 7 });
    await started;
    await f.settled();
    expect(applied.map((a) => a.seq)).toEqual([5, 7, 6]);
  });

  it("stores the gap time once on a reset and jumps to the new cursor", async () => {
    const caught: boolean[] = [];
    const h = follower({ log: () => ({ reset: true, cursor: 50 }) });
    (h.f as unknown as { deps: { onCaughtUp: (o: { reset: boolean }) => void } }).deps.onCaughtUp = (o) => caught.push(o.reset);
    await h.f.start();
    await h.f.catchUp();
    expect(h.gapWrites).toEqual([111]);
    expect(h.f.cursor).toBe(50);
    expect(h.writes).toContain(50);
    expect(caught).toEqual([true, true]);
  });

  it("takes the log's current position when nothing is stored, replaying nothing before it", async () => {
    const { f, applied, writes, asked } = follower({ cursor: null, log: (after) => (after === null ? { cursor: 30 } : {}) });
    await f.start();
    expect(asked).toEqual([null, 30]);
    expect(writes[0]).toBe(30);
    expect(applied).toEqual([]);
    f.receive(frame(31));
    await f.settled();
    expect(applied.map((a) => a.seq)).toEqual([31]);
  });

  it("applies frames that came live while the log's position was asked for, once", async () => {
    let answer: (page: Page) => void = () => {};
    const { f, applied } = follower({
      cursor: null,
      log: (after) =>
        after === null
          ? new Promise<Page>((r) => (answer = r))
          : { items: [31, 32].map((seq) => ({ seq, type: "message", data: {} })), cursor: 32 },
    });
    const started = f.start();
    await vi.advanceTimersByTimeAsync(0);
    f.receive(frame(32));
    f.receive(frame(31));
    answer({ cursor: 32 });
    await started;
    await f.settled();
    expect(applied).toEqual([
      { seq: 31, replay: false },
      { seq: 32, replay: false },
    ]);
    expect(f.cursor).toBe(32);
  });

  it("drains 10,000 shuffled frames with duplicates, none lost or doubled", async () => {
    const { f, applied } = follower({ cursor: 0 });
    await f.start();
    const seqs = Array.from({ length: 10_000 }, (_, i) => i + 1);
    const frames = [...seqs, ...seqs.filter((s) => s % 7 === 0)];
    for (let i = frames.length - 1; i > 0; i -= 1) {
      const j = (i * 7919) % (i + 1);
      [frames[i], frames[j]] = [frames[j], frames[i]];
    }
    for (const s of frames) f.receive(frame(s));
    await f.settled();
    expect(applied.map((a) => a.seq)).toEqual(seqs);
    expect(f.pending.size).toBe(0);
  });
});
