import { errorText, type BatchStatement, type DbLog, type ExecuteResult, type Row, type SqlPlugin, type SqlValue } from "./sql";

// A connection that has met a closed pool (page teardown) answers quietly: reads give
// no rows and writes report nothing changed, so screens unmounting late do not fault.
const CLOSED = /closed pool|connection.*closed|pool.*closed/i;

export function isClosedPoolError(error: unknown): boolean {
  return CLOSED.test(errorText(error));
}

export class Connection {
  constructor(
    private readonly sql: SqlPlugin,
    readonly path: string,
    private readonly label: string,
    private readonly log: DbLog,
  ) {}

  async select<R extends Row = Row>(query: string, values: readonly SqlValue[] = []): Promise<R[]> {
    try {
      return await this.sql.select<R>(this.path, query, values);
    } catch (error) {
      if (!isClosedPoolError(error)) throw error;
      this.log.warn(`[${this.label}] select skipped: connection pool already closed`, { query });
      return [];
    }
  }

  async execute(query: string, values: readonly SqlValue[] = []): Promise<ExecuteResult> {
    try {
      return await this.sql.execute(this.path, query, values);
    } catch (error) {
      if (!isClosedPoolError(error)) throw error;
      this.log.warn(`[${this.label}] write dropped: connection pool already closed`, { query });
      return { rowsAffected: 0, lastInsertId: 0 };
    }
  }

  async batch(statements: readonly Statement[]): Promise<ExecuteResult> {
    try {
      return await this.sql.batch(this.path, statements);
    } catch (error) {
      if (!isClosedPoolError(error)) throw error;
      this.log.warn(`[${this.label}] write dropped: connection pool already closed`, { query: statements[0]?.query });
      return { rowsAffected: 0, lastInsertId: 0 };
    }
  }

  close(): Promise<boolean> {
    return this.sql.close(this.path);
  }
}

const LOCK = /database is locked|\(code:\s*(5|517)\)/i;

export function isLockError(error: unknown): boolean {
  return LOCK.test(errorText(error));
}

// A statement of a write, its parameters numbered from $1: run once with `values`, or
// once for each list of `rows`.
export type Statement = BatchStatement;

const runsOf = (statements: readonly Statement[]) => statements.reduce((n, s) => n + (s.rows?.length ?? 1), 0);

// Statement lists that may go to the plugin in one call, counted in runs (a row of a
// page is one): a call is a round trip to the native side, and a history sync queues
// hundreds of saves at once, but one call should not carry an unbounded body.
export const MAX_RUNS_PER_CALL = 800;

interface Member {
  statements: readonly Statement[];
  resolve: () => void;
  reject: (error: unknown) => void;
}

export interface StatementOptions {
  // The caller's word that no other list queued under the same key and still unsettled
  // touches a row this one touches: either order then leaves the same rows, so a batch
  // of such lists may go to the plugin while the one right before it still runs, and
  // the page builds the next while SQLite stores the last.
  disjoint?: object;
}

interface Batch {
  label: string;
  db: Connection;
  members: Member[];
  size: number;
  disjoint: object | undefined;
  // Settles once everything queued before this batch has settled.
  ahead: Promise<unknown>;
  // Settles when the batch goes to the plugin.
  started: Promise<void>;
  // Lets a batch that can take no more go beside the one before it.
  release: () => void;
}

export const RETRY_DELAYS_MS = [30, 80, 180, 350] as const;
const ATTEMPTS = RETRY_DELAYS_MS.length + 1;

export type Sleep = (ms: number) => Promise<void>;
export const realSleep: Sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// One database's writes, strictly one after another: concurrent writers from the page
// would only meet SQLITE_BUSY. (Lists that share no rows may overlap two at a time, see
// StatementOptions; the plugin then runs one batch after the other.) A job that hits a
// lock (another process, e.g. the native backup, holds the file) runs again from its
// first statement, so every job is written to leave the same result when run twice.
export class WriteQueue {
  private tail: Promise<unknown> = Promise.resolve();
  // The statement batch at the end of the queue that later lists may still join.
  private batch: Batch | null = null;
  // The job queued last, when it is a statement batch.
  private last: Batch | null = null;
  private readonly pending = new Set<Promise<unknown>>();

  constructor(
    private readonly tag: string,
    private readonly log: DbLog,
    private readonly sleep: Sleep = realSleep,
  ) {}

  run<T>(label: string, job: () => Promise<T>): Promise<T> {
    // Nothing queued later may join a batch queued earlier: it would run before this job.
    this.batch = null;
    this.last = null;
    return this.enqueue(label, job, this.tail);
  }

  // Runs `job` once `gate` settles; the jobs queued after it wait for it and for
  // everything before it.
  private enqueue<T>(label: string, job: () => Promise<T>, gate: Promise<unknown>): Promise<T> {
    const attempt = () => this.attempts(label, job);
    const result = gate.then(attempt, attempt);
    this.tail = Promise.allSettled([this.tail, result]).then(() => undefined);
    return this.track(result);
  }

  // Queues `statements` as one write, run in order. Lists queued one right after another
  // under the same label travel together in one call while that call waits its turn;
  // each caller still learns only its own outcome: when the shared call fails for any
  // reason but a lock, every list runs again on its own call.
  runStatements(label: string, db: Connection, statements: readonly Statement[], options: StatementOptions = {}): Promise<void> {
    // `batch` is the one still waiting at the end of the queue: a batch leaves it when
    // it starts or when any other job is queued behind it.
    const open = this.batch;
    const runs = runsOf(statements);
    const { disjoint } = options;
    if (open && open.label === label && open.db === db && open.disjoint === disjoint && open.size + runs <= MAX_RUNS_PER_CALL) {
      open.size += runs;
      return new Promise<void>((resolve, reject) => open.members.push({ statements, resolve, reject }));
    }
    // The open batch can take no more: it may go as soon as the one before it lets it.
    open?.release();
    const ahead = this.tail;
    const previous = this.last;
    let release = () => {};
    const released = new Promise<void>((resolve) => (release = resolve));
    let markStarted = () => {};
    const started = new Promise<void>((resolve) => (markStarted = resolve));
    const batch: Batch = { label, db, members: [], size: runs, disjoint, ahead, started, release };
    const first = new Promise<void>((resolve, reject) => batch.members.push({ statements, resolve, reject }));
    // Beside the batch before it, once this one is full, that one has gone and all before
    // that one has settled: never more than two in the plugin at once.
    const beside =
      disjoint !== undefined && previous?.disjoint === disjoint && previous.db === db
        ? Promise.race([ahead, Promise.all([released, previous.started, previous.ahead])])
        : ahead;
    const done = this.enqueue(
      label,
      () => {
        markStarted();
        return this.send(batch);
      },
      beside,
    );
    this.batch = batch;
    this.last = batch;
    done.catch((error: unknown) => batch.members.forEach((m) => m.reject(error)));
    return first;
  }

  private async send(batch: Batch): Promise<void> {
    if (this.batch === batch) this.batch = null;
    const { db, members } = batch;
    // One transaction per call: its statements commit together, once (a commit each
    // made a history sync wait on the disk thousands of times), and a failure part-way
    // leaves nothing behind, so the list can simply run again. The plugin's batch rolls
    // back a call that fails inside it before the connection goes back to its pool.
    const call = (statements: readonly Statement[]) => db.batch(statements);
    if (members.length > 1) {
      try {
        await call(members.flatMap((m) => m.statements));
        members.forEach((m) => m.resolve());
        return;
      } catch (error) {
        if (isLockError(error)) throw error;
      }
    }
    for (const m of members) {
      try {
        await call(m.statements);
        m.resolve();
      } catch (error) {
        if (isLockError(error)) throw error;
        m.reject(error);
      }
    }
  }

  // Keeps `work` (a write that will be queued once its connection is open) in the set
  // that drain() waits for.
  track<T>(work: Promise<T>): Promise<T> {
    this.pending.add(work);
    const forget = () => this.pending.delete(work);
    work.then(forget, forget);
    return work;
  }

  // Settles once every job queued so far, and every job queued while waiting, is done.
  async drain(): Promise<void> {
    while (this.pending.size > 0) await Promise.allSettled([...this.pending]);
  }

  private async attempts<T>(label: string, job: () => Promise<T>): Promise<T> {
    for (let attempt = 1; ; attempt++) {
      try {
        const value = await job();
        if (attempt > 1) this.log.warn(`[${this.tag}] recovered from sqlite lock`, { label, attempt });
        return value;
      } catch (error) {
        if (attempt >= ATTEMPTS || !isLockError(error)) throw error;
        const delayMs = RETRY_DELAYS_MS[attempt - 1];
        this.log.warn(`[${this.tag}] sqlite lock during write, retrying`, { label, attempt, delayMs });
        await this.sleep(delayMs);
      }
    }
  }
}
