import { errorText, type DbLog, type ExecuteResult, type Row, type SqlPlugin, type SqlValue } from "./sql";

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

  close(): Promise<boolean> {
    return this.sql.close(this.path);
  }
}

const LOCK = /database is locked|\(code:\s*(5|517)\)/i;

export function isLockError(error: unknown): boolean {
  return LOCK.test(errorText(error));
}

export const RETRY_DELAYS_MS = [30, 80, 180, 350] as const;
const ATTEMPTS = RETRY_DELAYS_MS.length + 1;

export type Sleep = (ms: number) => Promise<void>;
export const realSleep: Sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// One database's writes, strictly one after another: concurrent writers from the page
// would only meet SQLITE_BUSY. A job that hits a lock (another process, e.g. the native
// backup, holds the file) runs again from its first statement, so every job is written
// to leave the same result when run twice.
export class WriteQueue {
  private tail: Promise<unknown> = Promise.resolve();
  private readonly pending = new Set<Promise<unknown>>();

  constructor(
    private readonly tag: string,
    private readonly log: DbLog,
    private readonly sleep: Sleep = realSleep,
  ) {}

  run<T>(label: string, job: () => Promise<T>): Promise<T> {
    const attempt = () => this.attempts(label, job);
    const result = this.tail.then(attempt, attempt);
    this.tail = result.catch(() => undefined);
    return this.track(result);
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
