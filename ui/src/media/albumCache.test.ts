import { describe, expect, it } from "vitest";
import { filesInUse, getAlbum, getAlbumItem } from "../db";
import { profileHarness } from "../db/testing/harness";
import { AlbumCache, coverSource, type CoverSighting } from "./albumCache";
import type { DownloadedFile, MediaFiles } from "./files";

// The album cache on a real profile database; downloads are a stand-in that names each file
// by its turn, or fails for addresses a test marks missing.

async function setUp(missing: (url: string) => boolean = () => false) {
  const h = await profileHarness();
  await h.db.switchTo("7");
  const downloads: string[] = [];
  const files: Pick<MediaFiles, "download" | "local"> = {
    local: (file) => `local:${file}`,
    async download<T>(url: string, record: (f: DownloadedFile) => T | Promise<T>): Promise<T | null> {
      downloads.push(url);
      await Promise.resolve();
      if (missing(url)) return null;
      return record({ file: `f${downloads.length}`, mimeType: "image/jpeg", sizeBytes: 1, contentHash: "00" });
    },
  };
  const quiet = { warn: () => {} };
  return { h, downloads, files, cache: new AlbumCache(files, () => h.db, quiet), quiet };
}

const sighting = (coverUrl: string | null, sentAt: number, albumId = "77"): CoverSighting => ({
  albumId,
  coverUrl,
  ownerProfileId: "1002",
  albumName: "Lake weekend",
  conversationId: "1001:1002",
  messageId: `m${sentAt}`,
  sentAt,
});

describe("the album cache", () => {
  it.each([
    ["https://m/c/1.jpg?Expires=1&Signature=x", "https://m/c/1.jpg"],
    ["https://m/c/1.jpg#top", "https://m/c/1.jpg"],
    ["https://m/c/1.jpg", "https://m/c/1.jpg"],
  ])("knows %s by %s", (address, source) => {
    expect(coverSource(address)).toBe(source);
  });

  it("keeps a cover once per source, shows it to a later page from the database, and the sweep keeps its file", async () => {
    const { h, downloads, files, cache, quiet } = await setUp();
    await cache.see(sighting("https://m/c/1.jpg?sig=a", 1));
    // A newer message with the same cover signed anew fetches nothing.
    await cache.see(sighting("https://m/c/1.jpg?sig=b", 2));
    expect(downloads).toEqual(["https://m/c/1.jpg?sig=a"]);
    expect(cache.cover("77")).toBe("local:f1");
    expect(await getAlbum(h.db, "77")).toMatchObject({
      albumName: "Lake weekend",
      conversationId: "1001:1002",
      ownerProfileId: "1002",
      previewCoverFile: "f1",
      previewCoverSource: "https://m/c/1.jpg",
    });
    expect(await filesInUse(h.db)).toContain("f1");

    // The next page life: read from the device before anything is asked for.
    const later = new AlbumCache({ ...files, download: () => Promise.reject(new Error("offline")) }, () => h.db, quiet);
    await later.load("77");
    expect(later.cover("77")).toBe("local:f1");
  });

  it("takes the newest message's cover: an older message seen later changes nothing", async () => {
    const { downloads, cache } = await setUp();
    await cache.see(sighting("https://m/c/new.jpg", 20));
    await cache.see(sighting("https://m/c/old.jpg", 10));
    expect(downloads).toEqual(["https://m/c/new.jpg"]);
    expect(cache.cover("77")).toBe("local:f1");
  });

  it("tries a failed cover again with the next message, and an address that worked never twice", async () => {
    let down = true;
    const { downloads, cache } = await setUp(() => down);
    await cache.see(sighting("https://m/c/1.jpg", 1));
    expect(cache.cover("77")).toBeUndefined();
    down = false;
    await cache.see(sighting("https://m/c/1.jpg", 2));
    expect(cache.cover("77")).toBe("local:f2");
    await cache.see(sighting("https://m/c/2.jpg", 3));
    await cache.see(sighting("https://m/c/1.jpg", 4));
    expect(downloads).toEqual(["https://m/c/1.jpg", "https://m/c/1.jpg", "https://m/c/2.jpg"]);
  });

  it("keeps an item's thumbnail with its view state, from its poster call when it names none", async () => {
    const { h, downloads, cache } = await setUp();
    const asked: string[] = [];
    const poster = () => {
      asked.push("poster");
      return Promise.resolve("https://m/poster/12.jpg");
    };
    const item = { albumId: "77", contentId: "12", contentType: "video/mp4", address: null, poster, remainingViews: 1, isViewable: true };
    const [a, b] = await Promise.all([cache.captureThumb(item), cache.captureThumb(item)]);
    expect(a).toBe("local:f1");
    expect(b).toBe(a);
    expect(asked).toEqual(["poster"]);
    expect(downloads).toEqual(["https://m/poster/12.jpg"]);
    expect(await getAlbumItem(h.db, "12")).toMatchObject({ thumbFile: "f1", contentType: "video/mp4", remainingViews: 1, isViewable: true });

    // Another page life takes it from the row.
    const later = new AlbumCache({ local: (f) => `local:${f}`, download: () => Promise.reject(new Error("offline")) }, () => h.db, { warn: () => {} });
    expect(await later.captureThumb({ ...item, poster: () => Promise.reject(new Error("not asked")) })).toBe("local:f1");
  });
});
