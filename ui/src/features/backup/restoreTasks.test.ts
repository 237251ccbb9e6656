import { describe, expect, it } from "vitest";
import { ApiFunctionError } from "../../net/errors";
import { profileHarness } from "../../db/testing/harness";
import type { Favorite } from "./api";
import { RestoreTasks, shownTasks, type RestoreDeps, type RestoreTaskId, type TaskEntry } from "./restoreTasks";

// A service that keeps what it was sent and can be told to refuse some profiles.
function fakeService(start: { favorites?: Favorite[]; blocked?: string[] } = {}) {
  const favorites = new Map((start.favorites ?? []).map((f) => [f.profileId, { ...f }]));
  const blocked = new Set(start.blocked ?? []);
  const sent: string[] = [];
  const refuse = new Map<string, number>(); // profile → status
  const check = (id: string) => {
    const status = refuse.get(id);
    if (status) throw new ApiFunctionError("refused", status);
  };
  const api: RestoreDeps["api"] = {
    getFavorites: async () => [...favorites.values()],
    addFavorite: async (id) => {
      check(id);
      sent.push(`favorite ${id}`);
      favorites.set(id, { profileId: id });
    },
    setFavoriteNote: async (id, note, phoneNumber) => {
      check(id);
      sent.push(`note ${id} ${note} ${phoneNumber}`);
      favorites.set(id, { profileId: id, note, phoneNumber });
    },
    getBlockedIds: async () => [...blocked],
    blockProfile: async (id) => {
      check(id);
      sent.push(`block ${id}`);
      blocked.add(id);
    },
  };
  return { api, sent, refuse, favorites, blocked };
}

async function setUp(service = fakeService(), user = "1002") {
  const h = await profileHarness();
  await h.db.switchTo(user);
  const pauses: number[] = [];
  let signedIn: string | null = user;
  let duringPause = () => {};
  const tasks = new RestoreTasks({
    db: h.db,
    api: service.api,
    userId: () => signedIn,
    sleep: async (ms) => {
      pauses.push(ms);
      duringPause();
    },
    random: () => 0.5,
    log: () => {},
  });
  const favorites = (rows: [string, string | null, string | null][]) =>
    h.db.write("seed", async (x) => {
      for (const r of rows) await x.execute("INSERT INTO restored_favorite_profiles (profile_id, notes, phone_number) VALUES ($1, $2, $3)", r);
    });
  const blocks = (ids: string[]) =>
    h.db.write("seed", async (x) => {
      for (const id of ids) await x.execute("INSERT INTO restored_blocked_profiles (profile_id) VALUES ($1)", [id]);
    });
  const left = async (table: string) => (await h.db.select(`SELECT * FROM ${table} ORDER BY 1`)).map((r) => String(Object.values(r)[0]));
  const switchProfileDuringPause = () => (duringPause = () => (signedIn = "1001"));
  return { h, tasks, service, pauses, favorites, blocks, left, switchProfileDuringPause };
}

describe("favourites from a backup", () => {
  it("adds what is missing, fills in missing notes, and leaves alone what the service already has", async () => {
    const service = fakeService({
      favorites: [
        { profileId: "3001", note: "already noted", phoneNumber: null },
        { profileId: "3002", note: null, phoneNumber: null },
        { profileId: "3003", note: null, phoneNumber: null },
      ],
    });
    const s = await setUp(service);
    await s.favorites([
      ["1002", "me", null], // the user's own id
      ["3001", "older note", null], // already a favourite with a note: untouched
      ["3002", "lake", "+49"], // a favourite without a note: gets the backup's
      ["3003", null, null], // a favourite, nothing to add
      ["3004", "new", null], // not a favourite yet
      ["3005", null, null],
    ]);
    await s.tasks.run("favorites");
    expect(service.sent).toEqual(["note 3002 lake +49", "favorite 3004", "note 3004 new null", "favorite 3005"]);
    expect(await s.left("restored_favorite_profiles")).toEqual([]);
    // One pause before each item sent: 3000 + 0.5 × 2000.
    expect(s.pauses).toEqual([4000, 4000, 4000]);
    expect(s.tasks.entries.get().get("favorites")).toMatchObject({ state: "done", done: 3, total: 3 });
  });

  it("skips profiles that are gone without counting them as failures", async () => {
    const s = await setUp();
    await s.favorites([
      ["3001", null, null],
      ["3002", null, null],
      ["3003", null, null],
    ]);
    for (const [id, status] of [["3001", 404], ["3002", 410], ["3003", 400]] as const) s.service.refuse.set(id, status);
    await s.tasks.run("favorites");
    expect(await s.left("restored_favorite_profiles")).toEqual([]);
    expect(s.tasks.entries.get().get("favorites")?.state).toBe("done");
  });

  it("pauses after three failures in a row and keeps what is left for the next start", async () => {
    const s = await setUp();
    await s.favorites([
      ["3001", null, null],
      ["3002", null, null],
    ]);
    s.service.refuse.set("3001", 503);
    s.service.refuse.set("3002", 503);
    await s.tasks.run("favorites");
    expect(s.tasks.entries.get().get("favorites")).toMatchObject({ state: "paused", done: 0, total: 2 });
    expect(await s.left("restored_favorite_profiles")).toEqual(["3001", "3002"]);
    expect(await s.tasks.list()).toEqual([{ id: "favorites", state: "paused", done: 0, total: 2 }]);

    // The next start (here "Start now") picks up the rows the database still holds.
    s.service.refuse.clear();
    await s.tasks.run("favorites");
    expect(s.service.sent).toEqual(["favorite 3001", "favorite 3002"]);
    expect(await s.left("restored_favorite_profiles")).toEqual([]);
  });

  it("stops sending once another profile is signed in, and the rows stay for later", async () => {
    const s = await setUp();
    await s.favorites([["3001", null, null]]);
    s.switchProfileDuringPause();
    await s.tasks.run("favorites");
    expect(s.service.sent).toEqual([]);
    expect(await s.left("restored_favorite_profiles")).toEqual(["3001"]);
    expect(s.tasks.entries.get().has("favorites")).toBe(false);
  });
});

describe("nothing restored", () => {
  it("asks the service nothing for blocks or favourites and shows no task", async () => {
    const s = await setUp();
    const asked: string[] = [];
    s.service.api.getFavorites = async () => (asked.push("favorites"), []);
    const blocks = s.service.api.getBlockedIds;
    s.service.api.getBlockedIds = async () => (asked.push("blocks"), blocks());
    await s.tasks.run("blocked_profiles");
    await s.tasks.run("favorites");
    expect(asked).toEqual([]);
    expect(await s.tasks.list()).toEqual([]);
  });
});

describe("blocks from a backup", () => {
  it("blocks the rest, drops the user's own id and profiles already blocked, then records the list", async () => {
    const service = fakeService({ blocked: ["3001"] });
    const s = await setUp(service);
    await s.blocks(["1002", "3001", "3002", "3003"]);
    service.refuse.set("3003", 404);
    await s.tasks.startChains();
    expect(service.sent).toEqual(["block 3002"]);
    expect(await s.left("restored_blocked_profiles")).toEqual([]);
    expect(await s.left("own_blocked_profiles")).toEqual(["3001", "3002"]);
  });
});

describe("stopping", () => {
  it("drops what is pending for the task and removes its entry", async () => {
    const s = await setUp();
    await s.favorites([["3001", null, null]]);
    await s.blocks(["3002"]);
    expect((await s.tasks.list()).map((x) => [x.id, x.state])).toEqual([
      ["blocked_profiles", "queued"],
      ["favorites", "queued"],
    ]);
    await s.tasks.stop("favorites");
    expect(await s.left("restored_favorite_profiles")).toEqual([]);
    expect(await s.left("restored_blocked_profiles")).toEqual(["3002"]);
    expect((await s.tasks.list()).map((x) => x.id)).toEqual(["blocked_profiles"]);
  });
});

describe("the task list", () => {
  const entry = (state: TaskEntry["state"], done: number, total: number, dbName = "a"): TaskEntry => ({ state, done, total, dbName });
  it.each<[string, [RestoreTaskId, TaskEntry][], Partial<Record<RestoreTaskId, number>>, string[]]>([
    ["pending profile work waits for a decision", [], { profile_details: 1, profile_photos: 3 }, ["profile_details waiting_decision 0/1", "profile_photos waiting_decision 0/3"]],
    ["a paused entry with work left stays paused", [["favorites", entry("paused", 1, 4)]], { favorites: 3 }, ["favorites paused 0/3"]],
    ["a running entry shows its own counts", [["blocked_profiles", entry("running", 2, 5)]], { blocked_profiles: 3 }, ["blocked_profiles running 2/5"]],
    ["a done entry without work shows done", [["favorites", entry("done", 4, 4)]], {}, ["favorites done 4/4"]],
    ["an entry of another profile's database is not shown", [["favorites", entry("done", 4, 4, "b")]], {}, []],
    ["nothing pending and no entry leaves the task out", [], { favorites: 0 }, []],
  ])("%s", (_, entries, pending, expected) => {
    const shown = shownTasks(new Map(entries), pending, "a").map((x) => `${x.id} ${x.state} ${x.done}/${x.total}`);
    expect(shown).toEqual(expected);
  });
});
