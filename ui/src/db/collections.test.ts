import { describe, expect, it } from "vitest";
import {
  drawerCollections,
  encounters,
  onDrawerCollectionsChanged,
  prefetchProfileSnapshots,
  removeMediaFromDrawerCollections,
  saveDrawerCollection,
  savedPhrases,
  setSavedPhrases,
  snapshotsPresent,
} from "./collections";
import { ownAlbumItemsWithoutFile, ownProfileDetails, replaceOwnAlbums, setOwnAlbumItemFile, setOwnProfileDetails } from "./own";
import { profileHarness } from "./testing/harness";

const FILE = "sqlite:chat-1.sqlite3";

async function opened() {
  const h = await profileHarness();
  await h.db.switchTo("1");
  return h;
}

describe("local collections", () => {
  it("drawer collections: bad ids dropped on read, an emptied collection deleted, listeners given the new list", async () => {
    const h = await opened();
    const seen: string[][] = [];
    const stop = onDrawerCollectionsChanged(h.db, (list) => seen.push(list.map((c) => `${c.id}:${c.mediaIds}`)));
    await saveDrawerCollection(h.db, { id: "a", name: "A", mediaIds: [1] });
    await saveDrawerCollection(h.db, { id: "b", name: "B", mediaIds: [1, 2] });
    h.sql.query(FILE, `UPDATE drawer_collections SET media_ids_json = '[2, "x", null, 1]' WHERE id = 'b'`);
    expect((await drawerCollections(h.db)).map((c) => c.mediaIds)).toEqual([[1], [2, 1]]);
    const after = await removeMediaFromDrawerCollections(h.db, 1);
    expect(after.map((c) => [c.id, c.mediaIds])).toEqual([["b", [2]]]);
    stop();
    await saveDrawerCollection(h.db, { id: "c", name: "C", mediaIds: [3] });
    expect(seen).toEqual([["a:1"], ["a:1", "b:1,2"], ["b:2"]]);
  });

  it("saved phrases keep the given order and ignore duplicates; bad encounter tags read as none", async () => {
    const h = await opened();
    await setSavedPhrases(h.db, ["z", "a", "z", "m"]);
    expect(await savedPhrases(h.db)).toEqual(["z", "a", "m"]);
    h.sql.query(FILE, "INSERT INTO sexual_health_encounters (id, occurred_at, display_name, tags_json, created_at) VALUES ('e', 1, 'X', '{oops', 1)");
    expect((await encounters(h.db)).map((e) => e.tags)).toEqual([[]]);
    expect(h.log.messages("error")).toEqual(["[profile-db] failed to parse encounter tags_json"]);
  });

  it("prefetches at most 20 snapshots, only numeric ids without one, and logs a failed load", async () => {
    const h = await opened();
    h.sql.query(FILE, "INSERT INTO profile_snapshots VALUES ('5', '{}', 1)");
    const loaded: string[] = [];
    const ids = ["5", "abc", ...Array.from({ length: 30 }, (_, i) => String(100 + i))];
    await prefetchProfileSnapshots(h.db, ids, async (id) => {
      loaded.push(id);
      if (id === "101") throw new Error("nope");
      return { id };
    });
    expect(loaded).toEqual(Array.from({ length: 20 }, (_, i) => String(100 + i)));
    expect((await snapshotsPresent(h.db, ids)).size).toBe(20);
    expect(h.log.messages("warn")).toEqual(["[profile-snapshot] prefetch failed"]);
  });

  it("own albums: a later list without a content type keeps the stored one; details read back only as objects", async () => {
    const h = await opened();
    await replaceOwnAlbums(h.db, [{ albumId: "a", albumName: "A", items: [{ contentId: "i", contentType: "video" }] }]);
    await replaceOwnAlbums(h.db, [
      { albumId: "b", albumName: "B", items: [{ contentId: "j", contentType: null }] },
      { albumId: "a", albumName: "A", items: [{ contentId: "i", contentType: null }] },
    ]);
    await setOwnAlbumItemFile(h.db, "j", "33333333333333333333333333333333", "image");
    expect(await ownAlbumItemsWithoutFile(h.db)).toEqual([{ contentId: "i", albumId: "a", contentType: "video" }]);
    await setOwnProfileDetails(h.db, { displayName: "Me" });
    expect(await ownProfileDetails(h.db)).toEqual({ displayName: "Me" });
    h.sql.query(FILE, "UPDATE own_profile_details SET data_json = '[1]'");
    expect(await ownProfileDetails(h.db)).toBeNull();
  });
});
