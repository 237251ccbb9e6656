import { invoke } from "../bridge/shell";

// The SQL plugin of the shell as the page uses it. A database is named by its
// connection string ("sqlite:<file>", the file inside the app data folder); errors
// arrive as the plugin's text, e.g. "database is locked (code: 5)".

export type SqlValue = string | number | boolean | null;
export type Row = Record<string, unknown>;

export interface ExecuteResult {
  rowsAffected: number;
  lastInsertId: number;
}

// A statement of a batch, its parameters numbered from $1: run once with `values`, or
// once for each list of `rows` (a page of rows as one short statement and its values),
// the `shared` values every row has in common numbered first and sent once.
export type BatchStatement =
  | { query: string; values: readonly SqlValue[]; rows?: undefined; shared?: undefined }
  | { query: string; rows: readonly (readonly SqlValue[])[]; shared?: readonly SqlValue[]; values?: undefined };

// A second file attached to every connection of a database as `schema`, with a setup
// script each connection runs once (its temporary views and triggers).
export interface SqlCompanion {
  schema: string;
  file: string;
  setup: string;
}

export interface SqlPlugin {
  load(db: string, companion?: SqlCompanion): Promise<string>;
  execute(db: string, query: string, values?: readonly SqlValue[]): Promise<ExecuteResult>;
  // Every statement in one transaction, committed together or not at all.
  batch(db: string, statements: readonly BatchStatement[]): Promise<ExecuteResult>;
  select<R extends Row = Row>(db: string, query: string, values?: readonly SqlValue[]): Promise<R[]>;
  close(db?: string): Promise<boolean>;
}

export const bridgeSql: SqlPlugin = {
  // The plugin's answers are its own forms; the native tables do not type them.
  load: async (db, companion) =>
    (await invoke("plugin:sql|load", companion === undefined ? { db } : { db, companion })) as string,
  async execute(db, query, values = []) {
    const [rowsAffected, lastInsertId] = (await invoke("plugin:sql|execute", { db, query, values })) as [number, number];
    return { rowsAffected, lastInsertId };
  },
  async batch(db, statements) {
    const [rowsAffected, lastInsertId] = (await invoke("plugin:sql|batch", { db, statements })) as [number, number];
    return { rowsAffected, lastInsertId };
  },
  select: async <R extends Row>(db: string, query: string, values: readonly SqlValue[] = []) =>
    (await invoke("plugin:sql|select", { db, query, values })) as R[],
  close: async (db) => (await invoke("plugin:sql|close", db === undefined ? {} : { db })) as boolean,
};

// The few file operations the databases need, all in the app data folder.
export interface DataFolder {
  exists(name: string): Promise<boolean>;
  rename(from: string, to: string): Promise<void>;
}

const APP_DATA = 14;

export const bridgeDataFolder: DataFolder = {
  exists: async (name) => (await invoke("plugin:fs|exists", { path: name, options: { baseDir: APP_DATA } })) as boolean,
  async rename(from, to) {
    await invoke("plugin:fs|rename", {
      oldPath: from,
      newPath: to,
      options: { oldPathBaseDir: APP_DATA, newPathBaseDir: APP_DATA },
    });
  },
};

export interface DbLog {
  info(message: string, detail?: unknown): void;
  warn(message: string, detail?: unknown): void;
  error(message: string, detail?: unknown): void;
}

export const consoleLog: DbLog = {
  info: (m, d) => (d === undefined ? console.info(m) : console.info(m, d)),
  warn: (m, d) => (d === undefined ? console.warn(m) : console.warn(m, d)),
  error: (m, d) => (d === undefined ? console.error(m) : console.error(m, d)),
};

export function errorText(error: unknown): string {
  if (typeof error === "string") return error;
  if (error && typeof error === "object" && typeof (error as { message?: unknown }).message === "string")
    return (error as { message: string }).message;
  try {
    return JSON.stringify(error) ?? String(error);
  } catch {
    return String(error);
  }
}
