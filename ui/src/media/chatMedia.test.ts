import { describe, expect, it } from "vitest";
import { getMediaFile } from "../db";
import { profileHarness } from "../db/testing/harness";
import { ChatMediaStore, chatMediaKey, expiredAddress } from "./chatMedia";
import type { DownloadedFile, MediaFiles } from "./files";

// The chat media store on a real profile database; downloads are a stand-in that names each
// file by its turn, or fails for addresses a test marks missing.

const hash = "cd".repeat(16);
const now = 1_800_000_000_000;

async function setUp(missing: (url: string) => boolean = () => false) {
  const h = await profileHarness();
  await h.db.switchTo("7");
  const downloads: string[] = [];
  const files: Pick<MediaFiles, "download" | "local"> = {
    local: (file, mime, kind) => `local:${kind}:${file}:${mime}`,
    async download<T>(url: string, record: (f: DownloadedFile) => T | Promise<T>): Promise<T | null> {
      downloads.push(url);
      await Promise.resolve();
      if (missing(url)) return null;
      return record({ file: `f${downloads.length}`, mimeType: "image/jpeg", sizeBytes: 9, contentHash: "00" });
    },
  };
  return { h, downloads, store: new ChatMediaStore(files, () => h.db, () => now) };
}

const photo = { key: `image:${hash}`, kind: "image" as const, address: "https://media.test/chat/p.jpg", conversationId: "c1", messageId: "m1" };

describe("the chat media store", () => {
  it.each([
    { kind: "image" as const, hash, mediaId: 5, key: `image:${hash}` },
    { kind: "image" as const, hash: null, mediaId: 5, key: "image:media:5" },
    { kind: "video" as const, hash, mediaId: "v9", key: "video:media:v9" },
    { kind: "video" as const, hash: null, mediaId: null, key: null },
  ])("keys $kind media of hash $hash and id $mediaId as $key", ({ kind, hash: h, mediaId, key }) => {
    expect(chatMediaKey(kind, h, mediaId)).toBe(key);
  });

  it("keeps a message's media once, with its row, and moves the row to a later message of the same content", async () => {
    const { h, downloads, store } = await setUp();
    const [a, b] = await Promise.all([store.capture(photo), store.capture(photo)]);
    expect(a).toBe("local:image:f1:image/jpeg");
    expect(b).toBe(a);
    expect(downloads).toEqual([photo.address]);
    expect(await getMediaFile(h.db, photo.key)).toMatchObject({ file: "f1", fetchStatus: "ok", conversationId: "c1", messageId: "m1", sizeBytes: 9 });

    expect(await store.capture({ ...photo, messageId: "m2" })).toBe(a);
    expect(downloads).toHaveLength(1);
    expect((await getMediaFile(h.db, photo.key))?.messageId).toBe("m2");
  });

  it("never keeps view-once media, records a failed download, and does not fetch an expired address", async () => {
    const { h, downloads, store } = await setUp((url) => url.includes("gone"));
    expect(await store.capture({ ...photo, viewOnce: true })).toBeNull();
    expect(await getMediaFile(h.db, photo.key)).toBeNull();

    expect(await store.capture({ ...photo, address: "https://media.test/gone.jpg" })).toBeNull();
    expect(await getMediaFile(h.db, photo.key)).toMatchObject({ file: null, fetchStatus: "failed" });

    const expired = `https://media.test/x.jpg?Expires=${now / 1000 - 1}`;
    expect(expiredAddress(expired, now)).toBe(true);
    expect(await store.capture({ ...photo, key: "image:media:8", address: expired })).toBeNull();
    expect(downloads).toEqual(["https://media.test/gone.jpg"]);
    expect(await getMediaFile(h.db, "image:media:8")).toMatchObject({ fetchStatus: "failed" });
  });
});
