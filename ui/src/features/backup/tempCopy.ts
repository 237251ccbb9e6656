import type { ArgsOf } from "@qarvo/contract";
import { framedHead, type Call } from "../../bridge/shell";

// A file the page was handed (dropped, or picked through the page's own file input) has no
// path the native side can read: it is copied into the app's cache folder first. Only
// files inside that folder are ever removed by the page.

export const tempFolder = "backup-tmp";
export const copyWriteBytes = 8_388_608;
const APP_CACHE_DIR = 16;

export interface ReadingProgress {
  stage: "opening" | "copying" | "checking";
  bytesDone: number;
  bytesTotal: number;
}

async function tempPath(call: Call, name?: string): Promise<string> {
  const path = name ? `${tempFolder}/${name}` : tempFolder;
  return String(await call("plugin:path|resolve_directory", { directory: APP_CACHE_DIR, path }));
}

// A copy of an archive made by the native side reports its progress on this event, in the
// same bytes the page's own copy counts.
export const copyProgressEvent = "backup-copy-progress";

export function parseCopyProgress(payload: unknown): ReadingProgress | null {
  if (typeof payload !== "object" || payload === null) return null;
  const { bytesDone, bytesTotal } = payload as { bytesDone?: unknown; bytesTotal?: unknown };
  const count = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v) && v >= 0;
  if (!count(bytesDone) || !count(bytesTotal)) return null;
  return { stage: "copying", bytesDone, bytesTotal };
}

export function isTempCopy(path: string, folder: string): boolean {
  return path.startsWith(`${folder}/`) && !path.slice(folder.length + 1).includes("/");
}

// Copies `file` into a new "import-" archive of the temporary folder, in writes of 8 MiB;
// a failed copy leaves nothing behind. Each write carries its bytes framed behind the
// file's handle, filled in place in one buffer.
export async function copyToTemp(
  file: Blob,
  call: Call,
  onProgress: (p: ReadingProgress) => void,
  uuid: () => string = () => crypto.randomUUID(),
): Promise<string> {
  const folder = await tempPath(call);
  await call("plugin:fs|mkdir", { path: folder, options: { recursive: true } });
  const path = await tempPath(call, `import-${uuid()}.zip`);
  const total = file.size;
  onProgress({ stage: "copying", bytesDone: 0, bytesTotal: total });
  let rid: number | null = null;
  try {
    rid = Number(await call("plugin:fs|open", { path, options: { write: true, create: true, truncate: true } }));
    const reader = file.stream().getReader();
    const { frame, start } = framedHead({ rid }, copyWriteBytes);
    const buffer = frame.subarray(start);
    let filled = 0;
    let done = 0;
    const flush = async () => {
      if (filled === 0) return;
      // The bridge takes raw bytes for any command; the contract types only the JSON form.
      await call("plugin:fs|write", frame.subarray(0, start + filled) as unknown as ArgsOf<"plugin:fs|write">);
      done += filled;
      filled = 0;
      onProgress({ stage: "copying", bytesDone: done, bytesTotal: total });
    };
    for (;;) {
      const { value, done: ended } = await reader.read();
      if (ended) break;
      let at = 0;
      while (at < value.length) {
        const take = Math.min(value.length - at, copyWriteBytes - filled);
        buffer.set(value.subarray(at, at + take), filled);
        filled += take;
        at += take;
        if (filled === copyWriteBytes) await flush();
      }
    }
    await flush();
    return path;
  } catch (error) {
    if (rid !== null) await call("plugin:resources|close", { rid }).catch(() => {});
    rid = null;
    await call("plugin:fs|remove", { path }).catch(() => {});
    throw error;
  } finally {
    if (rid !== null) await call("plugin:resources|close", { rid }).catch(() => {});
  }
}

// Removes a temporary copy; any other path (an archive picked from Downloads) stays.
export async function removeTempCopy(path: string | null, call: Call): Promise<void> {
  if (!path) return;
  const folder = await tempPath(call).catch(() => null);
  if (!folder || !isTempCopy(path, folder.replace(/\/$/, ""))) return;
  await call("plugin:fs|remove", { path }).catch(() => {});
}
