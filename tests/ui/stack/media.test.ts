import { afterEach, describe, expect, it } from "vitest";
import { mkdirSync, readdirSync, readFileSync, readlinkSync, writeFileSync } from "node:fs";
import { request } from "node:http";
import { crc32, deflateSync } from "node:zlib";
import { join } from "node:path";
import { openApp, type RunningApp } from "../support/app";

// Media reaches the shipped app's page from the media listener on loopback, which
// answers nobody but the app's own browser.

let running: RunningApp | undefined;

afterEach(async () => {
  await running?.close();
  running = undefined;
});

// The ports the app itself listens on, on loopback: its sockets (/proc/<pid>/fd) that
// /proc/net/tcp lists as listening (state 0A). The browser is told none of them on its
// command line: each paused request is sent on to its listener by the app.
function appListeners(pid: number): number[] {
  const inodes = new Set<string>();
  for (const fd of readdirSync(`/proc/${pid}/fd`)) {
    try {
      const m = /^socket:\[(\d+)\]$/.exec(readlinkSync(`/proc/${pid}/fd/${fd}`));
      if (m) inodes.add(m[1]);
    } catch {
      // closed meanwhile
    }
  }
  return readFileSync("/proc/net/tcp", "utf8")
    .split("\n")
    .slice(1)
    .map((line) => line.trim().split(/\s+/))
    .filter((f) => f.length > 9 && f[3] === "0A" && inodes.has(f[9]))
    .map((f) => parseInt(f[1].split(":")[1], 16));
}

// A small RGB picture, written out by hand.
function png(width: number, height: number): Buffer {
  const chunk = (type: string, data: Buffer) => {
    const head = Buffer.alloc(4);
    head.writeUInt32BE(data.length);
    const body = Buffer.concat([Buffer.from(type, "latin1"), data]);
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(crc32(body));
    return Buffer.concat([head, body, crc]);
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([8, 2, 0, 0, 0], 8);
  const rows = Buffer.alloc(height * (1 + width * 3), 0x80);
  for (let y = 0; y < height; y++) rows[y * (1 + width * 3)] = 0;
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", header),
    chunk("IDAT", deflateSync(rows)),
    chunk("IEND", Buffer.alloc(0)),
  ]);
}

function statusFrom(port: number, headers: Record<string, string>): Promise<number> {
  return new Promise((resolve, reject) => {
    const req = request({ host: "127.0.0.1", port, path: "/l/x", headers }, (res) => {
      res.resume();
      resolve(res.statusCode ?? 0);
    });
    req.on("error", reject);
    req.end();
  });
}

describe("media in the shipped app", () => {
  it("serves a media folder's file to the page from the listener and refuses other callers", async () => {
    running = await openApp("signed-out");
    const { page } = running;
    const folder = join(running.app.base, "com.qarvolab", "media-stack");
    mkdirSync(folder, { recursive: true });
    const name = "0123456789abcdef0123456789abcdef";
    writeFileSync(join(folder, name), png(3, 2));
    const address = `http://tzmedia.localhost/l${Buffer.from(`media-stack/${name}|image/png`).toString("base64url")}`;

    const size = await page.evaluate(
      (url) =>
        new Promise<string>((resolve) => {
          const img = new Image();
          img.onload = () => resolve(`${img.naturalWidth}x${img.naturalHeight}`);
          img.onerror = () => resolve("error");
          img.src = url;
        }),
      address,
    );
    expect(size).toBe("3x2");

    // A caller without the run's secret is refused by every listener of the app (the
    // media listener answers 403, the command listener drops the connection), whatever
    // host it names.
    const answers: number[] = [];
    for (const port of appListeners(running.app.child.pid!)) {
      answers.push(await statusFrom(port, {}).catch(() => 0));
      answers.push(await statusFrom(port, { host: `tzmedia.localhost:${port}` }).catch(() => 0));
    }
    expect(answers).toContain(403);
    expect(answers.filter((status) => status !== 403 && status !== 0)).toEqual([]);
  });
});
