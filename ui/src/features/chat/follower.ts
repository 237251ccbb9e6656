// Applies the service's numbered chat events in order: live frames are parked by sequence
// number and drained as soon as the next one is there; a gap that stays open is filled
// from the event log; the position survives restarts in the profile database.

export const gapWaitMs = 600;
export const holdMs = 8000;
export const persistDebounceMs = 1000;

export interface ChatEvent {
  type: string;
  id?: string | null;
  seq?: number | null;
  data: unknown;
}

export interface LogPage {
  items: { seq: number; type: string; data: unknown }[];
  cursor: number;
  hasMore: boolean;
  reset: boolean;
}

export interface StoredPosition {
  cursor: number;
  at: number;
}

export interface FollowerDeps {
  fetchLog(after: number | null): Promise<LogPage>;
  readPosition(): Promise<StoredPosition | null>;
  writePosition(position: StoredPosition): Promise<void>;
  // The gap time is written once per reset, and only when none is stored yet.
  readGapSince(): Promise<number | null>;
  writeGapSince(at: number): Promise<void>;
  apply(event: ChatEvent, replay: boolean): Promise<void> | void;
  // After a catch-up that applied something or met a reset.
  onCaughtUp?(outcome: { applied: number; reset: boolean }): void;
  now?(): number;
  log?(message: string, error?: unknown): void;
}

// One start point per profile at a time: concurrent starts share the first call.
const startingPoints = new Map<string, Promise<number | null>>();

export class EventFollower {
  cursor: number | null = null;
  tracking = false;
  readonly pending = new Map<number, ChatEvent>();
  private readonly inFlight = new Set<number>();
  // Let through during a released catch-up: the log's copies of them are not applied again.
  private readonly releasedSeqs = new Set<number>();
  private persisted: number | null = null;
  private storedAt = 0;
  private catching: Promise<void> | null = null;
  private catchAgain = false;
  private released = false;
  private stopped = false;
  private gapTimer: ReturnType<typeof setTimeout> | undefined;
  private holdTimer: ReturnType<typeof setTimeout> | undefined;
  private persistTimer: ReturnType<typeof setTimeout> | undefined;
  // Live frames apply one after another, in the order they were released.
  private chain: Promise<void> = Promise.resolve();
  // Highest sequence seen in pending, for the peak a benchmark reads.
  peakPending = 0;

  constructor(
    private readonly deps: FollowerDeps,
    private readonly key = "default",
  ) {}

  private now(): number {
    return this.deps.now?.() ?? Date.now();
  }

  private log(message: string, error?: unknown): void {
    (this.deps.log ?? ((m, e) => console.warn(m, e)))(message, error);
  }

  // The stored position, or the log's current one (nothing before it is replayed).
  async startingPoint(): Promise<number | null> {
    return (await this.findStart()).cursor;
  }

  private async findStart(): Promise<{ cursor: number | null; fromLog: boolean }> {
    const stored = await this.deps.readPosition().catch(() => null);
    if (stored && Number.isFinite(stored.cursor)) {
      this.storedAt = stored.at;
      return { cursor: stored.cursor, fromLog: false };
    }
    let shared = startingPoints.get(this.key);
    if (!shared) {
      shared = (async () => {
        const page = await this.deps.fetchLog(null);
        await this.deps.writePosition({ cursor: page.cursor, at: this.now() }).catch((e: unknown) => this.log("[chat-sync] cursor write failed", e));
        return page.cursor;
      })().finally(() => startingPoints.delete(this.key));
      startingPoints.set(this.key, shared);
    }
    return { cursor: await shared, fromLog: true };
  }

  start(): Promise<void> {
    return this.catchUp();
  }

  stop(): void {
    this.stopped = true;
    clearTimeout(this.gapTimer);
    clearTimeout(this.holdTimer);
    clearTimeout(this.persistTimer);
    this.pending.clear();
  }

  // A live frame from the socket.
  receive(event: ChatEvent): void {
    if (this.stopped) return;
    const seq = typeof event.seq === "number" && Number.isFinite(event.seq) ? event.seq : null;
    if (seq === null) {
      this.applyLive(event, null);
      return;
    }
    if (this.catching && !this.released) {
      this.park(seq, event);
      return;
    }
    if (this.catching || !this.tracking || this.cursor === null) {
      if (this.catching) this.releasedSeqs.add(seq);
      this.applyLive(event, null);
      return;
    }
    if (seq <= this.cursor) return;
    this.park(seq, event);
    this.drain();
  }

  private park(seq: number, event: ChatEvent): void {
    if (!this.pending.has(seq)) this.pending.set(seq, event);
    this.peakPending = Math.max(this.peakPending, this.pending.size);
  }

  private drain(): void {
    if (this.cursor === null) return;
    for (;;) {
      const next = this.pending.get(this.cursor + 1);
      if (!next) break;
      this.pending.delete(this.cursor + 1);
      this.cursor += 1;
      this.applyLive(next, this.cursor);
    }
    for (const seq of this.pending.keys()) if (seq <= this.cursor) this.pending.delete(seq);
    if (this.pending.size > 0 && this.gapTimer === undefined) {
      this.gapTimer = setTimeout(() => {
        this.gapTimer = undefined;
        if (this.pending.size > 0) void this.catchUp();
      }, gapWaitMs);
    }
  }

  private applyLive(event: ChatEvent, seq: number | null): void {
    this.run(event, false, seq);
  }

  private run(event: ChatEvent, replay: boolean, seq: number | null): Promise<void> {
    if (seq !== null) this.inFlight.add(seq);
    const done = this.chain.then(async () => {
      try {
        await this.deps.apply(event, replay);
      } catch (error) {
        this.log("[chat-sync] event handler failed", error);
      } finally {
        if (seq !== null) {
          this.inFlight.delete(seq);
          this.schedulePersist();
        }
      }
    });
    this.chain = done;
    return done;
  }

  private schedulePersist(): void {
    if (this.persistTimer !== undefined || this.stopped) return;
    this.persistTimer = setTimeout(() => {
      this.persistTimer = undefined;
      void this.persist(false);
    }, persistDebounceMs);
  }

  private async persist(force: boolean): Promise<void> {
    if (this.cursor === null) return;
    let value = this.cursor;
    for (const seq of this.inFlight) value = Math.min(value, seq - 1);
    if (!force && this.persisted !== null && value <= this.persisted) return;
    if (force && this.persisted !== null && value < this.persisted) return;
    const at = this.now();
    try {
      await this.deps.writePosition({ cursor: value, at });
      this.persisted = value;
      this.storedAt = at;
    } catch (error) {
      this.log("[chat-sync] cursor write failed", error);
    }
  }

  // Fills everything after the cursor from the log; one run at a time.
  catchUp(): Promise<void> {
    if (this.stopped) return Promise.resolve();
    if (this.catching) {
      this.catchAgain = true;
      return this.catching;
    }
    clearTimeout(this.gapTimer);
    this.gapTimer = undefined;
    this.released = false;
    this.holdTimer = setTimeout(() => this.release(), holdMs);
    this.catching = this.runCatchUp().finally(() => {
      clearTimeout(this.holdTimer);
      clearTimeout(this.gapTimer);
      this.holdTimer = this.gapTimer = undefined;
      this.catching = null;
      this.released = false;
      if (this.cursor !== null) for (const seq of this.releasedSeqs) if (seq <= this.cursor) this.releasedSeqs.delete(seq);
      if (this.stopped) return;
      if (this.tracking) this.drain();
      else this.flushParked();
      if (this.catchAgain) {
        this.catchAgain = false;
        void this.catchUp();
      }
    });
    return this.catching;
  }

  // A catch-up running too long lets parked frames through in order.
  private release(): void {
    this.holdTimer = undefined;
    if (!this.catching) return;
    this.released = true;
    this.flushParked();
  }

  private flushParked(): void {
    const parked = [...this.pending.entries()].sort((a, b) => a[0] - b[0]);
    this.pending.clear();
    for (const [seq, event] of parked) {
      if (this.cursor !== null && seq <= this.cursor) continue;
      if (this.catching) this.releasedSeqs.add(seq);
      this.applyLive(event, null);
    }
  }

  private async runCatchUp(): Promise<void> {
    let applied = 0;
    let reset = false;
    try {
      if (this.cursor === null) {
        const start = await this.findStart();
        if (start.cursor === null) return;
        // Frames that came live while the log's position was asked for are news, not
        // history: the log's position already counts them, so start just before them.
        const firstParked = Math.min(...this.pending.keys());
        this.cursor = start.fromLog ? Math.min(start.cursor, firstParked - 1) : start.cursor;
        if (this.persisted === null) this.persisted = this.cursor;
      }
      for (;;) {
        if (this.stopped) return;
        const page = await this.deps.fetchLog(this.cursor);
        if (this.stopped) return;
        if (page.reset) {
          reset = true;
          const gap = await this.deps.readGapSince().catch(() => null);
          if (gap === null) await this.deps.writeGapSince(this.storedAt || 0).catch((e: unknown) => this.log("[chat-sync] gap write failed", e));
          this.cursor = page.cursor;
          await this.persist(true);
          this.tracking = true;
          break;
        }
        for (const item of page.items) {
          if (this.cursor !== null && item.seq <= this.cursor) continue;
          if (this.releasedSeqs.delete(item.seq)) {
            applied += 1;
            continue;
          }
          const live = this.pending.get(item.seq);
          if (live) {
            this.pending.delete(item.seq);
            await this.run(live, false, item.seq);
          } else {
            await this.run({ type: item.type, seq: item.seq, data: item.data }, true, item.seq);
          }
          applied += 1;
        }
        this.cursor = Math.max(this.cursor ?? page.cursor, page.cursor);
        await this.persist(!page.hasMore);
        if (!page.hasMore) break;
      }
      this.tracking = true;
    } catch (error) {
      this.log("[chat-sync] catch-up failed", error);
      return;
    }
    if (!this.stopped && (applied > 0 || reset)) this.deps.onCaughtUp?.({ applied, reset });
  }

  // For tests and the benchmark: every queued application has finished.
  settled(): Promise<void> {
    return this.chain;
  }
}
