import { describe, expect, it } from "vitest";
import { saveMessages, type MessageInput } from "./messages";
import { Connection, isClosedPoolError, isLockError, WriteQueue, type Statement } from "./queue";
import type { ExecuteResult, SqlPlugin } from "./sql";
import { setSetting } from "./store";
import { profileHarness, recordingLog } from "./testing/harness";

const LOCKED = "database is locked (code: 5)";
const BUSY_SNAPSHOT = "database is locked (code: 517)";

describe("lock errors", () => {
  it.each([
    [LOCKED, true],
    ["Database Is Locked", true],
    ["something (code: 517)", true],
    ["something (CODE:5)", true],
    ["something (code:   5)", true],
    [new Error("database is locked"), true],
    [{ kind: "Sql", detail: "(code: 5)" }, true],
    ["no such table: x (code: 1)", false],
    ["something (code: 51)", false],
    ["something (code: 1517)", false],
    ["code: 5", false],
  ])("%j → %s", (error, expected) => {
    expect(isLockError(error)).toBe(expected);
  });

  it.each([
    ["attempted to acquire a connection on a closed pool", true],
    ["Connection was closed", true],
    ["the pool has been closed", true],
    ["database is locked (code: 5)", false],
    ["database sqlite:x not loaded", false],
  ])("closed pool: %j → %s", (error, expected) => {
    expect(isClosedPoolError(error)).toBe(expected);
  });
});

describe("the write queue", () => {
  // Each case: the errors the plugin gives on successive attempts of one job (the
  // attempt after the last error succeeds), and what the caller and the log see.
  it.each([
    {
      name: "three locks then success: three retries and a recovery",
      errors: [LOCKED, LOCKED, LOCKED],
      rejects: false,
      waits: [30, 80, 180],
      attempts: 4,
    },
    {
      name: "code 517 on every attempt: five attempts, then the caller gets it",
      errors: [BUSY_SNAPSHOT, BUSY_SNAPSHOT, BUSY_SNAPSHOT, BUSY_SNAPSHOT, BUSY_SNAPSHOT],
      rejects: true,
      waits: [30, 80, 180, 350],
      attempts: 5,
    },
    {
      name: "code 1 is not retried",
      errors: ["no such table: settings (code: 1)"],
      rejects: true,
      waits: [],
      attempts: 1,
    },
    {
      name: "a lock then another error: the other error ends it",
      errors: [LOCKED, "UNIQUE constraint failed: settings.key (code: 2067)"],
      rejects: true,
      waits: [30],
      attempts: 2,
    },
  ])("$name", async ({ errors, rejects, waits, attempts }) => {
    const h = await profileHarness();
    await h.db.switchTo("1");
    for (const error of errors)
      h.sql.failNext(error, 1, (c) => c.cmd === "execute" && /INTO settings/.test(c.query ?? ""));
    const first = setSetting(h.db, "privacy", { on: true });
    const next = setSetting(h.db, "automation", 1);
    if (rejects) await expect(first).rejects.toBe(errors.at(-1));
    else await first;
    await next;
    expect(h.sql.statements(/INTO settings/).length).toBe(attempts + 1);
    expect(h.waits).toEqual(waits);
    const retries = h.log.lines.filter((l) => l.message === "[profile-db] sqlite lock during write, retrying");
    expect(retries.map((l) => l.detail)).toEqual(
      waits.map((delayMs, i) => ({ label: "set-setting", attempt: i + 1, delayMs })),
    );
    expect(h.log.lines.filter((l) => l.message === "[profile-db] recovered from sqlite lock").map((l) => l.detail)).toEqual(
      rejects ? [] : [{ label: "set-setting", attempt: attempts }],
    );
    const stored = h.sql.query("sqlite:chat-1.sqlite3", "SELECT key FROM settings ORDER BY key").map((r) => r.key);
    expect(stored).toEqual(rejects ? ["automation"] : ["automation", "privacy"]);
  });

  it("runs jobs one at a time in the order given, whatever each one's outcome", async () => {
    const queue = new WriteQueue("t", recordingLog(), async () => {});
    const events: string[] = [];
    const job = (name: string, ticks: number, fail = false) => async () => {
      events.push(`start ${name}`);
      for (let i = 0; i < ticks; i++) await Promise.resolve();
      events.push(`end ${name}`);
      if (fail) throw new Error(name);
      return name;
    };
    const results = await Promise.allSettled([
      queue.run("a", job("a", 5)),
      queue.run("b", job("b", 0, true)),
      queue.run("c", job("c", 2)),
    ]);
    expect(events).toEqual(["start a", "end a", "start b", "end b", "start c", "end c"]);
    expect(results.map((r) => r.status)).toEqual(["fulfilled", "rejected", "fulfilled"]);
  });

  it("drain waits for jobs queued while it waits", async () => {
    const queue = new WriteQueue("t", recordingLog(), async () => {});
    const done: string[] = [];
    void queue.run("a", async () => {
      await Promise.resolve();
      void queue.run("b", async () => void done.push("b"));
      done.push("a");
    });
    await queue.drain();
    expect(done).toEqual(["a", "b"]);
  });
});

describe("a closed connection", () => {
  it("gives no rows and drops writes with a warning; other errors still reach the caller", async () => {
    const h = await profileHarness();
    await h.db.switchTo("1");
    const db = await h.db.open();
    await h.sql.close(db.path);
    expect(await db.select("SELECT * FROM settings")).toEqual([]);
    expect(await db.execute("DELETE FROM settings")).toEqual({ rowsAffected: 0, lastInsertId: 0 });
    expect(h.log.lines.filter((l) => l.level === "warn")).toEqual([
      {
        level: "warn",
        message: "[profile-db] select skipped: connection pool already closed",
        detail: { query: "SELECT * FROM settings" },
      },
      {
        level: "warn",
        message: "[profile-db] write dropped: connection pool already closed",
        detail: { query: "DELETE FROM settings" },
      },
    ]);
    await h.sql.load(db.path);
    await expect(db.select("SELECT * FROM nowhere")).rejects.toBe("no such table: nowhere (code: 1)");
  });
});

describe("statement lists queued together", () => {
  const FILE = "sqlite:chat-1.sqlite3";
  const msg = (id: string, text = id): MessageInput => ({ id, senderId: "2", sentAt: 1, type: "Text", body: { text } });
  const range = (from: number, n: number) => Array.from({ length: n }, (_, i) => msg(`m${from + i}`));
  // The rows each call carried.
  const statementCounts = (h: Awaited<ReturnType<typeof profileHarness>>) =>
    h.sql
      .statements(/^INSERT INTO messages/)
      .filter((c) => c.cmd === "batch")
      .map((c) => (c.statements ?? []).reduce((n, s) => n + (s.rows?.length ?? 1), 0));
  const stored = (h: Awaited<ReturnType<typeof profileHarness>>) =>
    h.sql.query(FILE, "SELECT message_id, body_json FROM messages ORDER BY message_id");

  it("share calls of at most 800 rows, and every save's rows land", async () => {
    const h = await profileHarness();
    await h.db.switchTo("1");
    // 25 saves of 41 messages: 19 fit in the first call.
    await Promise.all(Array.from({ length: 25 }, (_, s) => saveMessages(h.db, "1:2", range(s * 41, 41))));
    expect(statementCounts(h)).toEqual([779, 246]);
    expect(stored(h)).toHaveLength(1025);
  }, 20_000);

  it("never let a later save run before a write queued between them", async () => {
    const h = await profileHarness();
    await h.db.switchTo("1");
    const saves = [
      saveMessages(h.db, "1:2", [msg("x", "one")]),
      h.db.write("edit", (c) => c.execute(`UPDATE messages SET body_json = '{"text":"two"}'`)),
      saveMessages(h.db, "1:2", [msg("x", "three")]),
    ];
    await Promise.all(saves);
    expect(statementCounts(h)).toEqual([1, 1]);
    expect(stored(h)).toEqual([{ message_id: "x", body_json: '{"text":"three"}' }]);
  });

  // Three saves queued together; `fault` makes chosen calls fail.
  it.each([
    {
      name: "a fault of the shared call: each save again on its own, all land",
      fault: (h: Awaited<ReturnType<typeof profileHarness>>) =>
        h.sql.failNext("disk I/O error (code: 10)", 1, (c) => c.cmd === "batch"),
      outcomes: ["fulfilled", "fulfilled", "fulfilled"],
      calls: [3, 1, 1, 1],
      waits: [],
    },
    {
      name: "a fault that follows one save: only its caller learns it",
      fault: (h: Awaited<ReturnType<typeof profileHarness>>) =>
        h.sql.failNext("CHECK constraint failed: bad (code: 275)", 2, (c) =>
          (c.statements ?? []).some((s) => (s.rows ?? [s.values]).some((row) => row.includes("bad"))),
        ),
      outcomes: ["fulfilled", "rejected", "fulfilled"],
      calls: [3, 1, 1, 1],
      waits: [],
    },
    {
      name: "a lock: the shared call again after the first wait",
      fault: (h: Awaited<ReturnType<typeof profileHarness>>) => h.sql.failNext(LOCKED, 1, (c) => c.cmd === "batch"),
      outcomes: ["fulfilled", "fulfilled", "fulfilled"],
      calls: [3, 3],
      waits: [30],
    },
  ])("$name", async ({ fault, outcomes, calls, waits }) => {
    const h = await profileHarness();
    await h.db.switchTo("1");
    fault(h);
    const results = await Promise.allSettled([
      saveMessages(h.db, "1:2", [msg("a")]),
      saveMessages(h.db, "1:2", [msg("bad")]),
      saveMessages(h.db, "1:2", [msg("c")]),
    ]);
    expect(results.map((r) => r.status)).toEqual(outcomes);
    expect(statementCounts(h)).toEqual(calls);
    expect(h.waits).toEqual(waits);
    const landed = outcomes.flatMap((o, i) => (o === "fulfilled" ? [["a", "bad", "c"][i]] : []));
    expect(stored(h).map((r) => r.message_id)).toEqual(landed);
  });
});

describe("lists that share no rows with one another", () => {
  // A plugin whose batch calls wait until the test ends them, in any order.
  function heldPlugin() {
    const calls: { runs: number; end: () => void }[] = [];
    const sql = {
      batch: (_db: string, statements: readonly Statement[]) =>
        new Promise<ExecuteResult>((resolve) =>
          calls.push({ runs: runsOf(statements), end: () => resolve({ rowsAffected: 0, lastInsertId: 0 }) }),
        ),
    } as unknown as SqlPlugin;
    return { calls, connection: new Connection(sql, "sqlite:t", "t", recordingLog()) };
  }
  const runsOf = (statements: readonly Statement[]) => statements.reduce((n, s) => n + (s.rows?.length ?? 1), 0);
  const list = (runs: number): Statement[] => [{ query: "INSERT INTO t VALUES ($1)", rows: Array.from({ length: runs }, (_, i) => [i]) }];
  const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

  it("go beside the call still running once a call's worth is ready, never two beside it, and what follows waits for both", async () => {
    const queue = new WriteQueue("t", recordingLog(), async () => {});
    const { calls, connection } = heldPlugin();
    const key = {};
    const ran: string[] = [];
    const lists = Array.from({ length: 7 }, () => queue.runStatements("insert", connection, list(400), { disjoint: key }));
    const after = queue.run("after", async () => void ran.push("after"));
    await settle();
    // Two full calls at once; the third, though full, waits for the first to end.
    expect(calls.map((c) => c.runs)).toEqual([800, 800]);
    calls[1].end();
    await settle();
    expect(calls.map((c) => c.runs)).toEqual([800, 800]);
    calls[0].end();
    await settle();
    expect(calls.map((c) => c.runs)).toEqual([800, 800, 800]);
    // The last is not full: it goes once the one before it has ended, as any write would.
    calls[2].end();
    await settle();
    expect(calls.map((c) => c.runs)).toEqual([800, 800, 800, 400]);
    expect(ran).toEqual([]);
    calls[3].end();
    await Promise.all([...lists, after]);
    expect(ran).toEqual(["after"]);
  });

  it.each([
    { name: "lists given no key", keys: [undefined, undefined] },
    { name: "lists of another key", keys: [{}, {}] },
  ])("$name wait for the call before them as every write does", async ({ keys }) => {
    const queue = new WriteQueue("t", recordingLog(), async () => {});
    const { calls, connection } = heldPlugin();
    const first = queue.runStatements("insert", connection, list(1), { disjoint: keys[0] });
    const rest = [800, 1].map((runs) => queue.runStatements("insert", connection, list(runs), { disjoint: keys[1] }));
    await settle();
    expect(calls.map((c) => c.runs)).toEqual([1]);
    calls[0].end();
    await settle();
    expect(calls.map((c) => c.runs)).toEqual([1, 800]);
    calls[1].end();
    await settle();
    calls[2].end();
    await Promise.all([first, ...rest]);
    expect(calls.map((c) => c.runs)).toEqual([1, 800, 1]);
  });
});
