import initSqlJs, { type BindValue, type CellValue, type Database, type SqlJsStatic } from "sql.js";
import type { BatchStatement, DataFolder, ExecuteResult, Row, SqlPlugin, SqlValue } from "../sql";

// The shell's SQL plugin, in process, for the page's unit tests: the same calls, the
// same "sqlite:<file>" names (each an in-memory file that outlives close and load), the
// same answers and the same error texts ("<message> (code: N)", the closed pool, a
// database that was never loaded). Faults are scripted with failNext().

export interface SqlCall {
  cmd: "load" | "execute" | "select" | "batch" | "close";
  db?: string;
  query?: string;
  values?: readonly SqlValue[];
  statements?: readonly BatchStatement[];
}

interface Fault {
  error: string;
  times: number;
  when: (call: SqlCall) => boolean;
}

const MAX_SAFE = BigInt(Number.MAX_SAFE_INTEGER);
const CLOSED_POOL = "attempted to acquire a connection on a closed pool";

let engine: Promise<SqlJsStatic> | undefined;

// Calls that write: a statement of its own or a batch.
export const isWrite = (c: SqlCall): boolean => c.cmd === "execute" || c.cmd === "batch";

function codeOf(message: string): number {
  if (/database is locked/i.test(message)) return 5;
  if (/UNIQUE constraint|PRIMARY KEY/i.test(message)) return 2067;
  if (/NOT NULL constraint/i.test(message)) return 1299;
  return 1;
}

function cell(v: CellValue): unknown {
  if (typeof v === "bigint") return v > MAX_SAFE || v < -MAX_SAFE ? v.toString() : Number(v);
  if (v instanceof Uint8Array) return [...v];
  return v;
}

function bindValue(v: SqlValue): BindValue {
  if (typeof v === "boolean") return v ? 1 : 0;
  return v;
}

export class SqlAdapter implements SqlPlugin {
  readonly calls: SqlCall[] = [];
  private readonly files = new Map<string, Database>();
  private readonly open = new Set<string>();
  private readonly faults: Fault[] = [];

  private constructor(private readonly sqljs: SqlJsStatic) {}

  static async create(): Promise<SqlAdapter> {
    engine ??= initSqlJs();
    return new SqlAdapter(await engine);
  }

  // The next `times` calls that match fail with `error` (the plugin's text).
  failNext(error: string, times = 1, when: (call: SqlCall) => boolean = isWrite): void {
    this.faults.push({ error, times, when });
  }

  // A file as another program left it: `script` runs on it before the page loads it.
  seed(name: string, script: string): void {
    const db = this.file(name);
    db.exec(script);
  }

  // Direct access to a file for assertions, outside the page's view.
  query(name: string, sql: string): Row[] {
    const out: Row[] = [];
    for (const r of this.file(name).exec(sql))
      for (const values of r.values) out.push(Object.fromEntries(r.columns.map((c, i) => [c, cell(values[i])])));
    return out;
  }

  // Calls that ran statements; a batch matches when any of its statements does.
  statements(match?: RegExp): SqlCall[] {
    const texts = (c: SqlCall) => (c.cmd === "batch" ? (c.statements ?? []).map((s) => s.query) : [c.query ?? ""]);
    return this.calls.filter(
      (c) => (c.cmd === "execute" || c.cmd === "select" || c.cmd === "batch") && (!match || texts(c).some((q) => match.test(q))),
    );
  }

  async load(db: string): Promise<string> {
    await this.enter({ cmd: "load", db });
    if (!db.startsWith("sqlite:")) throw `invalid database ${db}: expected sqlite:<file>`;
    this.file(db);
    this.open.add(db);
    return db;
  }

  async close(db?: string): Promise<boolean> {
    await this.enter({ cmd: "close", db });
    if (db === undefined) this.open.clear();
    else this.open.delete(db);
    return true;
  }

  async execute(db: string, query: string, values: readonly SqlValue[] = []): Promise<ExecuteResult> {
    await this.enter({ cmd: "execute", db, query, values });
    const [rowsAffected, lastInsertId] = this.run(db, query, values, null);
    return { rowsAffected, lastInsertId };
  }

  async batch(db: string, statements: readonly BatchStatement[]): Promise<ExecuteResult> {
    await this.enter({ cmd: "batch", db, statements });
    const runs = statements.flatMap((s) =>
      (s.rows ?? [s.values]).map((values) => ({ query: s.query, values: [...(s.shared ?? []), ...values] })),
    );
    const database = this.files.get(db);
    const before = database ? this.totalChanges(database) : 0;
    this.run(db, "BEGIN IMMEDIATE", [], null);
    try {
      for (const { query, values } of runs) {
        this.run(db, query, values, null);
        if (!this.inTransaction(db))
          throw "a statement of the batch ended its transaction; send no BEGIN, COMMIT or ROLLBACK in one";
      }
      this.run(db, "COMMIT", [], null);
    } catch (error) {
      this.rollback(db);
      throw error;
    }
    const last = this.file(db).exec("SELECT last_insert_rowid()")[0]?.values[0]?.[0] ?? 0;
    return { rowsAffected: this.totalChanges(this.file(db)) - before, lastInsertId: Number(last) };
  }

  async select<R extends Row = Row>(db: string, query: string, values: readonly SqlValue[] = []): Promise<R[]> {
    await this.enter({ cmd: "select", db, query, values });
    const rows: Row[] = [];
    this.run(db, query, values, rows);
    return rows as R[];
  }

  private inTransaction(name: string): boolean {
    // sql.js shows no autocommit flag; BEGIN fails only inside a transaction.
    const db = this.file(name);
    try {
      db.exec("BEGIN");
    } catch {
      return true;
    }
    db.exec("ROLLBACK");
    return false;
  }

  private rollback(name: string): void {
    try {
      this.file(name).exec("ROLLBACK");
    } catch {
      // the failed statement was rolled back already
    }
  }

  private totalChanges(db: Database): number {
    return Number(db.exec("SELECT total_changes()")[0]?.values[0]?.[0] ?? 0);
  }

  // The app data folder as the file plugin sees it: the files are the adapter's.
  dataFolder(): DataFolder {
    return {
      exists: async (name) => this.files.has(`sqlite:${name}`),
      rename: async (from, to) => {
        const db = this.files.get(`sqlite:${from}`);
        if (!db) throw `failed to rename ${from}: No such file or directory`;
        this.files.delete(`sqlite:${from}`);
        this.files.set(`sqlite:${to}`, db);
      },
    };
  }

  private file(name: string): Database {
    let db = this.files.get(name);
    if (!db) {
      db = new this.sqljs.Database();
      this.files.set(name, db);
    }
    return db;
  }

  // Every call answers on a later turn, as the bridge does, so concurrent callers interleave.
  private async enter(call: SqlCall): Promise<void> {
    this.calls.push(call);
    for (let i = 0; i < 3; i++) await Promise.resolve();
    const fault = this.faults.find((f) => f.times > 0 && f.when(call));
    if (fault) {
      fault.times--;
      throw fault.error;
    }
  }

  private run(name: string, query: string, values: readonly SqlValue[], rows: Row[] | null): [number, number] {
    if (!this.files.has(name)) throw `database ${name} not loaded`;
    if (!this.open.has(name)) throw CLOSED_POOL;
    const db = this.file(name);
    const named: Record<string, BindValue> = {};
    values.forEach((v, i) => (named[`$${i + 1}`] = bindValue(v)));
    const before = this.totalChanges(db);
    try {
      for (const stmt of db.iterateStatements(query)) {
        try {
          stmt.bind(named);
          while (stmt.step()) {
            if (!rows) continue;
            const columns = stmt.getColumnNames();
            const cells = stmt.get(null, { useBigInt: true });
            rows.push(Object.fromEntries(columns.map((c, i) => [c, cell(cells[i])])));
          }
        } finally {
          stmt.free();
        }
      }
    } catch (error) {
      // As the plugin does: a call that fails inside its transaction leaves nothing open.
      try {
        db.exec("ROLLBACK");
      } catch {
        // no transaction was open
      }
      const message = error instanceof Error ? error.message : String(error);
      throw `${message} (code: ${codeOf(message)})`;
    }
    const last = db.exec("SELECT last_insert_rowid()")[0]?.values[0]?.[0] ?? 0;
    return [this.totalChanges(db) - before, Number(last)];
  }
}
