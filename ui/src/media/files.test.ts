// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from "vitest";
import type { Call } from "../bridge/shell";
import { getMediaFile, saveMediaFile } from "../db";
import { profileHarness } from "../db/testing/harness";
import { base64url } from "./addresses";
import { localAddress, MediaFiles, mediaFolderOf, sweepDelayMs } from "./files";

// The media files on a real profile database (sql.js behind the plugin's interface); the
// native commands are a recording stand-in that a test can hold mid-call.

afterEach(() => {
  vi.useRealTimers();
  delete window.__QARVO_SHELL__;
});

function natives() {
  const calls: { cmd: string; args: Record<string, unknown> }[] = [];
  const answers: Record<string, (args: Record<string, unknown>) => unknown> = {
    media_file_download: () => ({ mimeType: "image/jpeg", sizeBytes: 3, contentHash: "ab".repeat(32) }),
    media_file_delete: () => null,
    media_file_read: () => new Uint8Array([1, 2, 3]).buffer,
    media_file_sweep: () => ({ removed: 0, missing: [] }),
  };
  const call = ((cmd: string, args?: Record<string, unknown>) => {
    calls.push({ cmd, args: args ?? {} });
    return Promise.resolve().then(() => answers[cmd](args ?? {}));
  }) as Call;
  return { calls, answers, call };
}

async function setUp(profile = "7") {
  const h = await profileHarness();
  await h.db.switchTo(profile);
  const n = natives();
  const log = { info: vi.fn(), warn: vi.fn() };
  let next = 0;
  const files = new MediaFiles({ db: () => h.db, call: n.call, log, random: (b) => b.fill(++next) });
  return { h, n, log, files };
}

describe("the media folder and local addresses", () => {
  it.each([
    ["chat-1001.sqlite3", "media-1001"],
    ["chat.sqlite3", "media"],
  ])("keeps the media of %s in %s", (db, folder) => {
    expect(mediaFolderOf(db)).toBe(folder);
  });

  it.each([
    { mime: "video/mp4", kind: "video", path: "m" + base64url("media-7/f|video/mp4") },
    { mime: "image/svg+xml", kind: "image", path: "l" + base64url("media-7/f|image/svg+xml") },
    { mime: "video/mp4; codecs=x", kind: "video", path: "m" + base64url("media-7/f") },
    { mime: null, kind: "audio", path: "m" + base64url("media-7/f") },
  ] as const)("addresses a $kind file typed $mime", ({ mime, kind, path }) => {
    window.__QARVO_SHELL__ = {
      convertFileSrc: (p: string, scheme: string) => `${scheme}://localhost/${p}`,
    } as unknown as NonNullable<typeof window.__QARVO_SHELL__>;
    expect(localAddress("media-7", "f", mime, kind)).toBe(`tzmedia://localhost/${path}`);
  });
});

describe("downloads", () => {
  it("names the file from 16 random bytes and hands it to the recorder", async () => {
    const { files, n } = await setUp();
    const got = await files.download("https://m/a.jpg", (f) => f);
    expect(got).toEqual({ file: "01".repeat(16), mimeType: "image/jpeg", sizeBytes: 3, contentHash: "ab".repeat(32) });
    expect(n.calls[0]).toEqual({ cmd: "media_file_download", args: { dir: "media-7", name: "01".repeat(16), url: "https://m/a.jpg" } });
  });

  it("discards the file when the profile changed while it downloaded", async () => {
    const { files, n, h } = await setUp();
    let release!: () => void;
    n.answers.media_file_download = () =>
      new Promise((r) => (release = () => r({ mimeType: "image/png", sizeBytes: 1, contentHash: "00" })));
    const recorder = vi.fn();
    const pending = files.download("https://m/a.png", recorder);
    await vi.waitFor(() => expect(release).toBeDefined(), { timeout: 10_000 });
    await h.db.switchTo("8");
    release();
    expect(await pending).toBeNull();
    expect(recorder).not.toHaveBeenCalled();
    expect(n.calls.at(-1)).toEqual({ cmd: "media_file_delete", args: { dir: "media-7", names: ["01".repeat(16)] } });
  });

  it("gives null and a warning when the download fails", async () => {
    const { files, n, log } = await setUp();
    n.answers.media_file_download = () => {
      throw new Error("404");
    };
    expect(await files.download("https://m/gone", () => "recorded")).toBeNull();
    expect(log.warn).toHaveBeenCalledWith("[media-files] download failed", expect.any(Error));
  });

  it("reads bytes and deletes only real names", async () => {
    const { files, n } = await setUp();
    expect(await files.read("f")).toEqual(new Uint8Array([1, 2, 3]));
    await files.delete(["", null, undefined]);
    await files.delete(["a", "", "b"]);
    expect(n.calls.map((c) => c.cmd)).toEqual(["media_file_read", "media_file_delete"]);
    expect(n.calls[1].args).toEqual({ dir: "media-7", names: ["a", "b"] });
  });
});

describe("the sweep", () => {
  it("keeps the files rows name and those still downloading, and forgets rows whose files are gone", async () => {
    const { files, n, h, log } = await setUp();
    await saveMediaFile(h.db, { mediaKey: "k1", conversationId: "c", messageId: "m1", kind: "image", mimeType: null, file: "used", contentHash: null, sizeBytes: 1 });
    await saveMediaFile(h.db, { mediaKey: "k2", conversationId: "c", messageId: "m2", kind: "image", mimeType: null, file: "lost", contentHash: null, sizeBytes: 1 });
    let release!: () => void;
    n.answers.media_file_download = () => new Promise((r) => (release = () => r({ mimeType: "x/y", sizeBytes: 1, contentHash: "00" })));
    const downloading = files.download("https://m/new", (f) => f.file);
    await vi.waitFor(() => expect(release).toBeDefined(), { timeout: 10_000 });
    const inFlight = "01".repeat(16);
    n.answers.media_file_sweep = () => ({ removed: 2, missing: ["lost", inFlight] });

    await files.sweep();
    const sweep = n.calls.find((c) => c.cmd === "media_file_sweep")!;
    expect([...(sweep.args.keep as string[])].sort()).toEqual([inFlight, "lost", "used"].sort());
    expect(await getMediaFile(h.db, "k2")).toBeNull();
    expect((await getMediaFile(h.db, "k1"))?.file).toBe("used");
    expect(log.info).toHaveBeenCalledWith("[media-files] swept", { removed: 2, missing: 1 });
    release();
    expect(await downloading).toBe(inFlight);
  });

  it("runs one at a time, and a burst of requests sweeps once, 20 s after the last", async () => {
    const { files, n } = await setUp();
    let release!: (v: unknown) => void;
    n.answers.media_file_sweep = () => new Promise((r) => (release = r));
    const first = files.sweep();
    await vi.waitFor(() => expect(release).toBeDefined(), { timeout: 10_000 });
    await files.sweep();
    release({ removed: 0, missing: [] });
    await first;
    expect(n.calls.filter((c) => c.cmd === "media_file_sweep")).toHaveLength(1);

    vi.useFakeTimers();
    const sweep = vi.spyOn(files, "sweep").mockResolvedValue();
    files.scheduleSweep();
    vi.advanceTimersByTime(sweepDelayMs - 1);
    files.scheduleSweep();
    vi.advanceTimersByTime(sweepDelayMs - 1);
    expect(sweep).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(sweep).toHaveBeenCalledTimes(1);
  });
});
