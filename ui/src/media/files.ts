import { callNative, convertFileSrc, type Call } from "../bridge/shell";
import { filesInUse, forgetKeptFiles, MEDIA_ROWS_REMOVED, profileDb, type ProfileDb } from "../db";
import { base64url } from "./addresses";

// Media kept on this device, one folder per profile beside its database: the native side
// downloads, reads and deletes the files; the profile database says which are in use.
// A file that is named by no row is removed by the sweep, so every download hands its
// file to a continuation that records it, and stays "in flight" (never swept) until then.

export interface DownloadedFile {
  file: string;
  mimeType: string;
  sizeBytes: number;
  contentHash: string;
}

export type MediaKind = "image" | "video" | "audio";

export const sweepDelayMs = 20_000;
const mimeForm = /^[A-Za-z0-9.+-]+\/[A-Za-z0-9.+-]+$/;

// "chat-<id>.sqlite3" keeps its media in "media-<id>", the old single "chat.sqlite3" in "media".
export function mediaFolderOf(databaseFile: string): string {
  const bare = databaseFile.replace(/\.sqlite3$/, "");
  return bare.startsWith("chat") ? `media${bare.slice("chat".length)}` : bare;
}

// The scheme address of a file of `folder`: "l" for pictures, "m" for other media, with the
// MIME type kept only when it has the plain type/subtype form.
export function localAddress(folder: string, file: string, mimeType: string | null, kind: MediaKind): string {
  const typed = mimeType && mimeForm.test(mimeType) ? `|${mimeType}` : "";
  return convertFileSrc(`${kind === "image" ? "l" : "m"}${base64url(`${folder}/${file}${typed}`)}`, "tzmedia");
}

export function newFileName(random: (bytes: Uint8Array<ArrayBuffer>) => Uint8Array = (b) => crypto.getRandomValues(b)): string {
  return [...random(new Uint8Array(16))].map((b) => b.toString(16).padStart(2, "0")).join("");
}

function asBytes(answer: unknown): Uint8Array {
  if (answer instanceof Uint8Array) return answer;
  if (answer instanceof ArrayBuffer) return new Uint8Array(answer);
  if (Array.isArray(answer)) return Uint8Array.from(answer as number[]);
  throw new TypeError("media_file_read answered no bytes");
}

export interface MediaFilesDeps {
  db?: () => ProfileDb;
  call?: Call;
  random?: (bytes: Uint8Array<ArrayBuffer>) => Uint8Array;
  log?: Pick<Console, "info" | "warn">;
}

export class MediaFiles {
  private readonly db: () => ProfileDb;
  private readonly call: Call;
  private readonly random?: (bytes: Uint8Array<ArrayBuffer>) => Uint8Array;
  private readonly log: Pick<Console, "info" | "warn">;
  private readonly inFlight = new Set<string>();
  private sweeping = false;
  private timer: ReturnType<typeof setTimeout> | undefined;

  constructor(deps: MediaFilesDeps = {}) {
    this.db = deps.db ?? profileDb;
    this.call = deps.call ?? callNative;
    this.random = deps.random;
    this.log = deps.log ?? console;
  }

  folder(): string {
    return mediaFolderOf(this.db().fileName);
  }

  local(file: string, mimeType: string | null, kind: MediaKind): string {
    return localAddress(this.folder(), file, mimeType, kind);
  }

  // Downloads `url` into a new file and hands it to `record`, whose result this answers;
  // null when the download failed or the profile changed meanwhile (its file is gone then).
  async download<T>(url: string, record: (file: DownloadedFile) => T | Promise<T>): Promise<T | null> {
    const dir = this.folder();
    const name = newFileName(this.random);
    this.inFlight.add(name);
    try {
      const answer = (await this.call("media_file_download", { dir, name, url })) as Omit<DownloadedFile, "file">;
      if (this.folder() !== dir) {
        await this.call("media_file_delete", { dir, names: [name] }).catch(() => {});
        return null;
      }
      return await record({ file: name, mimeType: answer.mimeType, sizeBytes: answer.sizeBytes, contentHash: answer.contentHash });
    } catch (error) {
      this.log.warn("[media-files] download failed", error);
      return null;
    } finally {
      this.inFlight.delete(name);
    }
  }

  async read(file: string): Promise<Uint8Array> {
    return asBytes(await this.call("media_file_read", { dir: this.folder(), name: file }));
  }

  async delete(files: readonly (string | null | undefined)[]): Promise<void> {
    const names = files.filter((f): f is string => typeof f === "string" && f !== "");
    if (names.length === 0) return;
    try {
      await this.call("media_file_delete", { dir: this.folder(), names });
    } catch (error) {
      this.log.warn("[media-files] delete failed", error);
    }
  }

  // Each request restarts the wait, so a burst of removals sweeps once.
  scheduleSweep(): void {
    clearTimeout(this.timer);
    this.timer = setTimeout(() => void this.sweep(), sweepDelayMs);
  }

  cancelSweep(): void {
    clearTimeout(this.timer);
    this.timer = undefined;
  }

  async sweep(): Promise<void> {
    if (this.sweeping) return;
    this.sweeping = true;
    try {
      const dir = this.folder();
      const used = await filesInUse(this.db());
      if (this.folder() !== dir) return;
      const keep = [...new Set([...used, ...this.inFlight])];
      const answer = (await this.call("media_file_sweep", { dir, keep })) as { removed?: number; missing?: string[] };
      const removed = answer.removed ?? 0;
      const missing = (answer.missing ?? []).filter((name) => !this.inFlight.has(name));
      const forget = missing.length > 0 && this.folder() === dir;
      if (forget) await forgetKeptFiles(this.db(), missing);
      if (removed > 0 || forget) this.log.info("[media-files] swept", { removed, missing: forget ? missing.length : 0 });
    } catch (error) {
      this.log.warn("[media-files] sweep failed", error);
    } finally {
      this.sweeping = false;
    }
  }
}

let files: MediaFiles | null = null;

// The page's one set of media files, on the page's profile database.
export function mediaFiles(): MediaFiles {
  files ??= new MediaFiles();
  return files;
}

// Rows that named files were removed: their files go at the next sweep. Installed once.
export function sweepAfterRemovals(target: Pick<Window, "addEventListener" | "removeEventListener"> = window): () => void {
  const listener = () => mediaFiles().scheduleSweep();
  target.addEventListener(MEDIA_ROWS_REMOVED, listener);
  return () => target.removeEventListener(MEDIA_ROWS_REMOVED, listener);
}
