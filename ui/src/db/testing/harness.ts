import { ProfileDb } from "../profileDb";
import type { DbLog } from "../sql";
import { SqlAdapter } from "./sqlAdapter";

export interface LogLine {
  level: "info" | "warn" | "error";
  message: string;
  detail?: unknown;
}

export function recordingLog(): DbLog & { lines: LogLine[]; messages(level?: LogLine["level"]): string[] } {
  const lines: LogLine[] = [];
  return {
    lines,
    info: (message, detail) => lines.push({ level: "info", message, detail }),
    warn: (message, detail) => lines.push({ level: "warn", message, detail }),
    error: (message, detail) => lines.push({ level: "error", message, detail }),
    messages: (level) => lines.filter((l) => !level || l.level === level).map((l) => l.message),
  };
}

// A profile database on the in-process plugin, with a clock that moves only when told
// and retry waits that are recorded instead of slept.
export async function profileHarness(sql?: SqlAdapter, options: { folderDelayMs?: number } = {}) {
  const adapter = sql ?? (await SqlAdapter.create());
  const direct = adapter.dataFolder();
  const delay = () => new Promise((r) => setTimeout(r, options.folderDelayMs ?? 0));
  const folder = options.folderDelayMs
    ? { exists: async (n: string) => (await delay(), direct.exists(n)), rename: async (a: string, b: string) => (await delay(), direct.rename(a, b)) }
    : direct;
  const log = recordingLog();
  const clock = { now: 1_700_000_000_000 };
  const waits: number[] = [];
  const db = new ProfileDb({
    sql: adapter,
    folder,
    log,
    now: () => clock.now,
    sleep: async (ms) => {
      waits.push(ms);
    },
  });
  return { sql: adapter, db, log, clock, waits };
}

export function tableNames(sql: SqlAdapter, file: string): string[] {
  return sql
    .query(file, "SELECT name FROM sqlite_schema WHERE type = 'table' ORDER BY name")
    .map((r) => String(r.name));
}

// Every row of every table, for comparing two states of one file.
export function dump(sql: SqlAdapter, file: string): Record<string, unknown[]> {
  return Object.fromEntries(
    tableNames(sql, file).map((t) => [t, sql.query(file, `SELECT * FROM ${t} ORDER BY rowid`)]),
  );
}
