import { describe, expect, it, vi } from "vitest";
import { getAvatar } from "../db";
import { profileHarness } from "../db/testing/harness";
import { AvatarStore, avatarKey } from "./avatars";
import type { DownloadedFile, MediaFiles } from "./files";

// The store on a real profile database; downloads are a stand-in that names each file after
// the address it was asked for, or fails for addresses a test marks missing.

const hash = "ab".repeat(16);

async function setUp(missing: (url: string) => boolean = () => false) {
  const h = await profileHarness();
  await h.db.switchTo("7");
  const downloads: string[] = [];
  const files: Pick<MediaFiles, "download" | "local"> = {
    local: (file, mime) => `local:${file}:${mime}`,
    async download<T>(url: string, record: (f: DownloadedFile) => T | Promise<T>): Promise<T | null> {
      downloads.push(url);
      await Promise.resolve();
      if (missing(url)) return null;
      return record({ file: `f${downloads.length}`, mimeType: "image/jpeg", sizeBytes: 1, contentHash: "00" });
    },
  };
  return { h, downloads, store: new AvatarStore(files, () => h.db) };
}

describe("the avatar store", () => {
  it.each([
    { request: {}, key: hash },
    { request: { blurred: true }, key: `blur:${hash}` },
    { request: { address: `https://m/images/profile/1024x1024/${hash}` }, key: `full:${hash}` },
    { request: { address: `https://m/images/profile/1024x1024/${hash}?blur=1`, blurred: true }, key: `blur:full:${hash}` },
    { request: { address: `https://m/images/thumb/75x75/${hash}` }, key: hash },
  ])("keys $request as $key", ({ request, key }) => {
    expect(avatarKey(hash, request)).toBe(key);
  });

  it("downloads a picture once, shares a capture in flight, and answers from its row after a reload", async () => {
    const { h, downloads, store } = await setUp();
    const [a, b] = await Promise.all([store.capture(hash), store.capture(hash)]);
    expect(a).toBe("local:f1:image/jpeg");
    expect(b).toBe(a);
    expect(downloads).toEqual([expect.stringMatching(new RegExp(`/images/thumb/320x320/${hash}$`))]);
    expect(await getAvatar(h.db, hash)).toEqual({ file: "f1", mimeType: "image/jpeg" });
    expect(store.peek(hash)).toBe(a);

    const later = new AvatarStore({ local: (f, m) => `local:${f}:${m}`, download: vi.fn() as MediaFiles["download"] }, () => h.db);
    expect(await later.capture(hash)).toBe(a);
  });

  it("asks for the blurred form of a blurred picture, kept apart from the sharp one", async () => {
    const { downloads, store } = await setUp();
    await store.capture(hash, { blurred: true });
    expect(downloads[0]).toMatch(new RegExp(`/images/thumb/320x320/${hash}\\?blur=1$`));
    expect(store.peek(hash)).toBeUndefined();
  });

  it("shows the kept thumbnail when the full picture cannot be had, but never for a blurred one", async () => {
    const { store } = await setUp((url) => url.includes("/images/profile/"));
    const thumb = await store.capture(hash);
    const full = `https://m/images/profile/1024x1024/${hash}`;
    expect(await store.capture(hash, { address: full })).toBe(thumb);
    expect(await store.capture(hash, { address: `${full}?blur=1`, blurred: true })).toBeNull();
  });

  it("ignores values that are not picture hashes", async () => {
    const { downloads, store } = await setUp();
    expect(await store.capture("p1001a")).toBeNull();
    expect(downloads).toEqual([]);
  });
});
