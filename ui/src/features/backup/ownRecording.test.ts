import { describe, expect, it } from "vitest";
import { profileHarness } from "../../db/testing/harness";
import { ownProfileDetails } from "../../db/own";
import { lastCompleteSyncKey, OwnAlbumsRecorder, recordOwnProfile, type RecordedAlbumItem, type RecordingDeps } from "../../domain/backup/ownRecording";

async function setUp(albums: Record<string, RecordedAlbumItem[]> = {}) {
  const h = await profileHarness();
  await h.db.switchTo("1002");
  const storage = new Map<string, string>();
  const asked: string[] = [];
  const failing = new Set<string>();
  let files = 0;
  const clock = { now: 1_700_000_000_000 };
  const deps: RecordingDeps = {
    db: h.db,
    userId: () => "1002",
    getOwnProfile: async () => ({
      displayName: "Sam",
      songIds: ["trk1"],
      travelPlans: [{ geohash: "u33", startsAt: 1, endsAt: 2 }],
      primaryMediaHash: "hb",
      media: [{ hash: "ha" }, { hash: "hb" }, { hash: "../x" }],
    }),
    listOwnAlbums: async () => (asked.push("list"), Object.keys(albums).map((id) => ({ id, name: `Album ${id}` }))),
    albumDetail: async (id) => (asked.push(`detail ${id}`), { items: albums[id] }),
    photoAddress: (hash) => `https://media.test/1024x1024/${hash}`,
    download: async (url, record) => {
      asked.push(`download ${url}`);
      if (failing.has(url)) return false;
      await record({ file: `f${++files}`, mimeType: "image/jpeg" });
      return true;
    },
    storage: { getItem: (k) => storage.get(k) ?? null, setItem: (k, v) => void storage.set(k, v) },
    now: () => clock.now,
    sleep: async (ms) => void asked.push(`sleep ${ms}`),
    log: () => {},
  };
  return { h, deps, asked, storage, failing, clock };
}

const item = (id: string, extra: Partial<RecordedAlbumItem> = {}): RecordedAlbumItem => ({
  id,
  contentType: "image/jpeg",
  processing: false,
  url: `https://media.test/items/${id}`,
  ...extra,
});

describe("recording the own profile", () => {
  it("keeps the details with songs and trips, and each valid photo, primary first, with its file", async () => {
    const s = await setUp();
    await recordOwnProfile(s.deps);
    expect(await ownProfileDetails(s.h.db)).toMatchObject({ displayName: "Sam", songIds: ["trk1"], travelPlans: [{ geohash: "u33" }] });
    const photos = await s.h.db.select("SELECT media_hash, position, file FROM own_profile_photos ORDER BY position");
    expect(photos).toEqual([
      { media_hash: "hb", position: 0, file: "f1" },
      { media_hash: "ha", position: 1, file: "f2" },
    ]);
    expect(s.asked).toEqual(["download https://media.test/1024x1024/hb", "download https://media.test/1024x1024/ha"]);
  });
});

describe("recording the own albums", () => {
  it("keeps every album and item, spaces the detail requests, and marks only a complete run", async () => {
    const s = await setUp({
      "7": [item("71"), item("72", { processing: true })],
      "8": [item("81", { url: null, blurredUrl: "https://media.test/blurred/81" })],
    });
    const recorder = new OwnAlbumsRecorder(s.deps);
    await recorder.request();
    expect(s.asked).toEqual([
      "list",
      "detail 7",
      "sleep 500",
      "detail 8",
      "download https://media.test/items/71",
      "download https://media.test/blurred/81",
    ]);
    const items = await s.h.db.select("SELECT content_id, album_id, file FROM own_album_media ORDER BY content_id");
    expect(items).toEqual([
      { content_id: "71", album_id: "7", file: "f1" },
      { content_id: "72", album_id: "7", file: null },
      { content_id: "81", album_id: "8", file: "f2" },
    ]);
    // The item still processing has no file yet: the run is not complete, and the next start tries again.
    expect(s.storage.has(lastCompleteSyncKey("1002"))).toBe(false);
    s.asked.length = 0;
    await recorder.request();
    expect(s.asked[0]).toBe("list");
  });

  it("runs at most every six hours once a run was complete, unless forced", async () => {
    const s = await setUp({ "7": [item("71")] });
    const recorder = new OwnAlbumsRecorder(s.deps);
    await recorder.request();
    expect(s.storage.get(lastCompleteSyncKey("1002"))).toBe(String(s.clock.now));
    s.asked.length = 0;
    s.clock.now += 6 * 60 * 60 * 1000 - 1;
    await recorder.request();
    expect(s.asked).toEqual([]);
    await recorder.request(true);
    expect(s.asked).toEqual(["list", "detail 7"]);
  });

  it("a request while a run is going makes exactly one more run afterwards", async () => {
    const s = await setUp({ "7": [item("71")] });
    const recorder = new OwnAlbumsRecorder(s.deps);
    const first = recorder.request(true);
    void recorder.request(true);
    void recorder.request(true);
    await first;
    expect(s.asked.filter((a) => a === "list")).toHaveLength(2);
  });
});
