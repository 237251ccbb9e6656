import { describe, expect, it } from "vitest";
import { ApiFunctionError } from "../../net/errors";
import { profileHarness } from "../../db/testing/harness";
import { drawerCollections, saveDrawerCollection } from "../../db/collections";
import { saveMediaFile } from "../../db/media";
import type { Favorite } from "../../domain/backup/api";
import {
  RestoreTasks,
  shownTasks,
  type DrawerAnnouncement,
  type RestoreDeps,
  type RestoreMediaDeps,
  type RestoreTaskId,
  type TaskEntry,
} from "../../domain/backup/restoreTasks";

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

// The media side of the service and the media folder: files by name, albums by id, and
// every upload and call in the order they came.
function fakeMedia(start: { albums?: string[]; files?: Record<string, string> } = {}) {
  const files = new Map(Object.entries(start.files ?? {}));
  const albums = new Map((start.albums ?? []).map((id) => [id, [] as string[]]));
  const sent: string[] = [];
  const announced: DrawerAnnouncement[] = [];
  let nextId = 900;
  let failUploads = false;
  const media: RestoreMediaDeps = {
    readFile: async (name) => {
      const text = files.get(name);
      if (text === undefined) throw new Error("no such file");
      return new TextEncoder().encode(text);
    },
    uploadDrawerItem: async (file) => {
      if (failUploads) throw new Error("upload refused");
      const mediaId = String(nextId++);
      sent.push(`upload ${file.name} ${file.type} ${await file.text()} -> ${mediaId}`);
      return { mediaId, contentType: file.type };
    },
    addToDrawer: async (mediaId) => void sent.push(`drawer ${mediaId}`),
    announceDrawer: (a) => void announced.push(a),
    listOwnAlbums: async () => [...albums.keys()],
    createAlbum: async (name) => {
      const id = String(nextId++);
      albums.set(id, []);
      sent.push(`album ${name} -> ${id}`);
      return id;
    },
    uploadAlbumItem: async (albumId, file) => {
      if (failUploads) throw new Error("upload refused");
      albums.get(albumId)?.push(await file.text());
      sent.push(`item ${albumId} ${file.type} ${await file.text()}`);
    },
  };
  return { media, files, albums, sent, announced, failUploads: (on: boolean) => (failUploads = on) };
}

async function setUp(service = fakeService(), user = "1002", media = fakeMedia()) {
  const h = await profileHarness();
  await h.db.switchTo(user);
  const pauses: number[] = [];
  let signedIn: string | null = user;
  let duringPause = () => {};
  const tasks = new RestoreTasks({
    db: h.db,
    api: service.api,
    media: media.media,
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
  const onPause = (f: () => void) => (duringPause = f);
  const drawerRows = (rows: [string, string | null, string | null, "image" | "video"][]) =>
    Promise.all(
      rows.map(([mediaKey, file, mimeType, kind]) =>
        saveMediaFile(h.db, { mediaKey, file, mimeType, kind, conversationId: null, messageId: null, contentHash: null, sizeBytes: null }),
      ),
    );
  const albums = (rows: [string, string | null, string | null][], items: [string, string, string | null][]) =>
    h.db.write("seed", async (x) => {
      for (const [i, r] of rows.entries())
        await x.execute("INSERT INTO restored_own_albums (album_id, position, album_name, uploaded_album_id) VALUES ($1, $2, $3, $4)", [r[0], i, r[1], r[2]]);
      for (const [i, r] of items.entries())
        await x.execute("INSERT INTO restored_own_album_media (content_id, album_id, position, content_type, file) VALUES ($1, $2, $3, 'image/jpeg', $4)", [r[0], r[1], i, r[2]]);
    });
  return { h, tasks, service, media, pauses, favorites, blocks, left, switchProfileDuringPause, onPause, drawerRows, albums };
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

describe("drawer media from a backup", () => {
  it("uploads each item again in old-id order, renames its row and moves the collections to the new ids", async () => {
    const media = fakeMedia({ files: { f3: "three", f12: "twelve", f7: "seven" } });
    const s = await setUp(fakeService(), "1002", media);
    await s.drawerRows([
      ["restored-drawer:12", "f12", "video/mp4", "video"],
      ["restored-drawer:3", "f3", null, "image"],
      ["restored-drawer:5", "gone", "image/png", "image"], // its file is missing: dropped
      ["restored-drawer:7", "f7", "image/png", "image"],
      ["drawer:44", "f7", "image/png", "image"], // already on the service: not touched
    ]);
    await saveDrawerCollection(s.h.db, { id: "c1", name: "Beach", mediaIds: [12, 44, 3] });
    expect(await s.tasks.list()).toEqual([{ id: "drawer_media", state: "queued", done: 0, total: 4 }]);

    await s.tasks.run("drawer_media");
    expect(media.sent).toEqual([
      "upload drawer-3.jpeg image/jpeg three -> 900",
      "drawer 900",
      "upload drawer-7.png image/png seven -> 901",
      "drawer 901",
      "upload drawer-12.mp4 video/mp4 twelve -> 902",
      "drawer 902",
    ]);
    // One pause before every item: 8000 + 0.5 × 4000.
    expect(s.pauses).toEqual([10000, 10000, 10000, 10000]);
    const keys = (await s.h.db.select("SELECT media_key FROM media_files ORDER BY media_key")).map((r) => r.media_key);
    expect(keys).toEqual(["drawer:44", "drawer:900", "drawer:901", "drawer:902"]);
    expect((await drawerCollections(s.h.db))[0].mediaIds).toEqual([902, 44, 900]);
    expect(media.announced.map((a) => [a.mediaKey, a.uploaded?.mediaId ?? null])).toEqual([
      ["restored-drawer:3", "900"],
      ["restored-drawer:5", null],
      ["restored-drawer:7", "901"],
      ["restored-drawer:12", "902"],
    ]);
    expect(s.tasks.entries.get().get("drawer_media")).toMatchObject({ state: "done", done: 4, total: 4 });
  });

  it("pauses after three failed uploads in a row and keeps the rows for the next start", async () => {
    const media = fakeMedia({ files: { a: "a", b: "b", c: "c", d: "d" } });
    const s = await setUp(fakeService(), "1002", media);
    await s.drawerRows(["a", "b", "c", "d"].map((f, i) => [`restored-drawer:${i + 1}`, f, "image/jpeg", "image"]));
    media.failUploads(true);
    await s.tasks.run("drawer_media");
    expect(s.pauses).toHaveLength(3);
    expect(s.tasks.entries.get().get("drawer_media")).toMatchObject({ state: "paused", done: 0, total: 4 });
    expect(await s.tasks.list()).toEqual([{ id: "drawer_media", state: "paused", done: 0, total: 4 }]);
  });

  it("stopping drops every pending row, announced without an upload, and keeps what was uploaded", async () => {
    const media = fakeMedia({ files: { a: "a", b: "b", c: "c" } });
    const s = await setUp(fakeService(), "1002", media);
    await s.drawerRows([
      ["restored-drawer:1", "a", "image/jpeg", "image"],
      ["restored-drawer:2", "b", "image/jpeg", "image"],
      ["restored-drawer:3", "c", "image/jpeg", "image"],
    ]);
    // The user stops the task while it waits before its second item.
    let pauses = 0;
    let stopped: Promise<void> | undefined;
    s.onPause(() => {
      if (++pauses === 2) stopped = s.tasks.stop("drawer_media");
    });
    await s.tasks.run("drawer_media");
    await stopped;
    expect(media.sent).toEqual(["upload drawer-1.jpeg image/jpeg a -> 900", "drawer 900"]);
    const keys = (await s.h.db.select("SELECT media_key FROM media_files ORDER BY media_key")).map((r) => r.media_key);
    expect(keys).toEqual(["drawer:900"]);
    expect(media.announced.filter((a) => a.uploaded === null).map((a) => a.mediaKey)).toEqual(["restored-drawer:2", "restored-drawer:3"]);
    expect(await s.tasks.list()).toEqual([]);
  });
});

describe("own albums from a backup", () => {
  it("drops albums the service still has, creates the others and uploads their items", async () => {
    // The archive is of this same account: album 201 still exists on the service.
    const media = fakeMedia({ albums: ["201"], files: { x1: "one", x3: "three" } });
    const s = await setUp(fakeService(), "1002", media);
    await s.albums(
      [
        ["201", "Summer", null],
        ["202", null, null],
        ["203", "Old", "777"], // created by an earlier run, since deleted on the service
      ],
      [
        ["i1", "201", "x1"],
        ["i2", "202", "x1"],
        ["i3", "202", null], // no file: dropped without an upload
        ["i4", "202", "x3"],
        ["i5", "203", "x3"],
      ],
    );
    expect(await s.tasks.list()).toEqual([{ id: "own_albums", state: "queued", done: 0, total: 7 }]);
    await s.tasks.run("own_albums");
    expect(media.sent).toEqual(["album Album -> 900", "item 900 image/jpeg one", "item 900 image/jpeg three"]);
    expect(media.albums.get("201")).toEqual([]);
    // No pause before the first step, one before each after it.
    expect(s.pauses).toEqual([10000, 10000, 10000]);
    expect(await s.left("restored_own_albums")).toEqual([]);
    expect(await s.left("restored_own_album_media")).toEqual([]);
    expect(s.tasks.entries.get().get("own_albums")).toMatchObject({ state: "done", total: 4 });
  });

  it("with only albums the service already has, drops them all and shows no task", async () => {
    const media = fakeMedia({ albums: ["201", "202"] });
    const s = await setUp(fakeService(), "1002", media);
    await s.albums([["201", "Summer", null], ["202", "Drafts", null]], [["i1", "201", "x"]]);
    await s.tasks.run("own_albums");
    expect(media.sent).toEqual([]);
    expect(await s.left("restored_own_albums")).toEqual([]);
    expect(await s.left("restored_own_album_media")).toEqual([]);
    expect(await s.tasks.list()).toEqual([]);
  });

  it("stopping drops the restored albums with their items", async () => {
    const s = await setUp();
    await s.albums([["301", "Trips", null]], [["i1", "301", "x"]]);
    await s.tasks.stop("own_albums");
    expect(await s.left("restored_own_albums")).toEqual([]);
    expect(await s.left("restored_own_album_media")).toEqual([]);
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
