import { createStore } from "../../lib/store";
import { ApiFunctionError } from "../../net/errors";
import type { ProfileDb } from "../../db/profileDb";
import {
  clearRestoredPhotos,
  clearRestoredProfileDetails,
  deleteRestoredBlockedProfile,
  deleteRestoredFavorite,
  replaceOwnBlockedProfiles,
  restoredBlockedProfiles,
  restoredFavorites,
} from "../../db/own";
import type { BackupApi } from "./api";

// What an import left in the restored_* tables goes back to the service here, one item at
// a time with pauses in between, so a restored account does not ask the service for
// everything at once. Progress lives in memory; the rows themselves are the resumable
// state: an item's row is deleted only once the service took it, so a restart picks up
// what is left.

export const restoreTaskIds = [
  "profile_details",
  "profile_photos",
  "blocked_profiles",
  "favorites",
  "drawer_media",
  "own_albums",
] as const;
export type RestoreTaskId = (typeof restoreTaskIds)[number];
export type RestoreTaskState = "running" | "queued" | "waiting_decision" | "paused" | "failed" | "done";

export const taskLabelKeys: Record<RestoreTaskId, string> = {
  profile_details: "restore_status.profile_details",
  profile_photos: "restore_status.profile_photos",
  blocked_profiles: "restore_status.blocked_profiles",
  favorites: "restore_status.favorites",
  drawer_media: "restore_status.drawer_media",
  own_albums: "restore_status.my_albums",
};

export interface TaskEntry {
  state: RestoreTaskState;
  done: number;
  total: number;
  dbName: string;
}

export interface ShownTask {
  id: RestoreTaskId;
  state: RestoreTaskState;
  done: number;
  total: number;
}

// Pauses are base + random × spread, drawn before each step.
export const pacing = {
  blocks: { base: 3000, spread: 2000 },
  favorites: { base: 3000, spread: 2000 },
} as const;
export const failuresBeforePause = 3;

export interface RestoreDeps {
  db: ProfileDb;
  api: Pick<BackupApi, "getFavorites" | "addFavorite" | "setFavoriteNote" | "getBlockedIds" | "blockProfile">;
  // The signed-in profile now; a loop stops as soon as it is another one.
  userId: () => string | null;
  sleep: (ms: number) => Promise<void>;
  random: () => number;
  log: (message: string, detail?: unknown) => void;
}

// A profile that no longer exists: nothing to restore for it, and no failure either.
const isGone = (error: unknown) => error instanceof ApiFunctionError && [400, 404, 410].includes(error.status);

type Pending = Partial<Record<RestoreTaskId, number>>;

async function countRows(db: ProfileDb, query: string): Promise<number> {
  const rows = await db.select<{ n: number }>(query);
  return Number(rows[0]?.n ?? 0);
}

// Work left per task, counted from the database. Drawer media and own albums are not
// brought back by this version, so they count nothing and are never shown as waiting.
export async function pendingWork(db: ProfileDb): Promise<Pending> {
  return {
    profile_details: Math.min(await countRows(db, "SELECT COUNT(*) AS n FROM restored_profile_details"), 1),
    profile_photos: await countRows(db, "SELECT COUNT(*) AS n FROM restored_profile_photos"),
    blocked_profiles: await countRows(db, "SELECT COUNT(*) AS n FROM restored_blocked_profiles"),
    favorites: await countRows(db, "SELECT COUNT(*) AS n FROM restored_favorite_profiles"),
  };
}

// What the status screens show: running entries as they are, pending work as queued or
// waiting for the user (or paused/failed as its entry says), finished entries as done.
export function shownTasks(entries: ReadonlyMap<RestoreTaskId, TaskEntry>, pending: Pending, dbName: string): ShownTask[] {
  const out: ShownTask[] = [];
  for (const id of restoreTaskIds) {
    const entry = entries.get(id);
    const own = entry && entry.dbName === dbName ? entry : undefined;
    const left = pending[id] ?? 0;
    if (own?.state === "running") out.push({ id, state: "running", done: own.done, total: own.total });
    else if (left > 0) {
      const decided = own && (own.state === "paused" || own.state === "failed") ? own.state : undefined;
      const waiting = id === "profile_details" || id === "profile_photos" ? "waiting_decision" : "queued";
      out.push({ id, state: decided ?? waiting, done: 0, total: left });
    } else if (own?.state === "done") out.push({ id, state: "done", done: own.total, total: own.total });
  }
  return out;
}

interface QueueItem {
  profileId: string;
  attempt: () => Promise<void>;
  forget: () => Promise<void>;
}

export class RestoreTasks {
  readonly entries = createStore<ReadonlyMap<RestoreTaskId, TaskEntry>>(new Map());
  private readonly stops = new Set<RestoreTaskId>();
  private readonly running = new Set<RestoreTaskId>();

  constructor(private readonly deps: RestoreDeps) {}

  private setEntry(id: RestoreTaskId, entry: Omit<TaskEntry, "dbName"> | null, dbName: string) {
    this.entries.update((current) => {
      const next = new Map(current);
      if (entry) next.set(id, { ...entry, dbName });
      else next.delete(id);
      return next;
    });
  }

  // Progress of a step run outside the paced chains (the profile the user takes over).
  report(id: RestoreTaskId, entry: Omit<TaskEntry, "dbName"> | null): void {
    this.setEntry(id, entry, this.deps.db.fileName);
  }

  async list(): Promise<ShownTask[]> {
    const dbName = this.deps.db.fileName;
    return shownTasks(this.entries.get(), await pendingWork(this.deps.db), dbName);
  }

  // The chain of a profile start: blocks, the current block list, then favourites.
  async startChains(): Promise<void> {
    await this.run("blocked_profiles");
    await this.recordBlockList();
    await this.run("favorites");
  }

  // One task at once; a second start while it runs is ignored.
  async run(id: RestoreTaskId): Promise<void> {
    if (id !== "blocked_profiles" && id !== "favorites") return;
    if (this.running.has(id) || this.deps.userId() === null) return;
    this.running.add(id);
    this.stops.delete(id);
    try {
      if (id === "blocked_profiles") await this.paced(id, await this.blockQueue(), pacing.blocks, "[ownBlocklist]");
      else await this.paced(id, await this.favoriteQueue(), pacing.favorites, "[restoredFavorites]");
    } catch (error) {
      this.deps.log(`[restore] ${id} failed`, error);
      this.setEntry(id, null, this.deps.db.fileName);
    } finally {
      this.running.delete(id);
    }
  }

  // Drops what is still pending; what was already restored stays on the service.
  async stop(id: RestoreTaskId): Promise<void> {
    this.stops.add(id);
    const db = this.deps.db;
    if (id === "favorites") await db.write("drop-restored-favorites", (x) => x.execute("DELETE FROM restored_favorite_profiles"));
    else if (id === "blocked_profiles")
      await db.write("drop-restored-blocked-profiles", (x) => x.execute("DELETE FROM restored_blocked_profiles"));
    else if (id === "profile_details") await clearRestoredProfileDetails(db);
    else if (id === "profile_photos") await clearRestoredPhotos(db);
    this.setEntry(id, null, db.fileName);
  }

  private async recordBlockList(): Promise<void> {
    try {
      await replaceOwnBlockedProfiles(this.deps.db, await this.deps.api.getBlockedIds());
    } catch (error) {
      this.deps.log("[ownBlocklist] recording the block list failed", error);
    }
  }

  private async blockQueue(): Promise<QueueItem[] | null> {
    const { db, api } = this.deps;
    const owner = this.deps.userId();
    const restored = await restoredBlockedProfiles(db);
    // Nothing restored asks the service nothing and leaves no entry behind.
    if (restored.length === 0) return null;
    const blocked = new Set(await api.getBlockedIds());
    const queue: QueueItem[] = [];
    for (const profileId of restored) {
      const forget = () => deleteRestoredBlockedProfile(db, profileId);
      if (profileId === owner || blocked.has(profileId)) await forget();
      else queue.push({ profileId, attempt: () => api.blockProfile(profileId), forget });
    }
    return queue;
  }

  private async favoriteQueue(): Promise<QueueItem[] | null> {
    const { db, api } = this.deps;
    const owner = this.deps.userId();
    const restored = await restoredFavorites(db);
    if (restored.length === 0) return null;
    let current: Map<string, { note?: string | null; phoneNumber?: string | null }> | null = null;
    try {
      current = new Map((await api.getFavorites()).map((f) => [f.profileId, f]));
    } catch (error) {
      // Without the current list every restored favourite is added; adding one twice is harmless.
      this.deps.log("[restoredFavorites] loading current favorites failed", error);
    }
    const queue: QueueItem[] = [];
    for (const f of restored) {
      const forget = () => deleteRestoredFavorite(db, f.profileId);
      const extra = Boolean(f.notes || f.phoneNumber);
      const now = current?.get(f.profileId);
      if (f.profileId === owner || (now && (now.note || now.phoneNumber || !extra))) {
        await forget();
        continue;
      }
      const attempt = async () => {
        if (!now) await api.addFavorite(f.profileId);
        if (extra) await api.setFavoriteNote(f.profileId, f.notes || null, f.phoneNumber || null);
      };
      queue.push({ profileId: f.profileId, attempt, forget });
    }
    return queue;
  }

  private async paced(
    id: RestoreTaskId,
    queue: QueueItem[] | null,
    pause: { base: number; spread: number },
    tag: string,
  ): Promise<void> {
    if (!queue) return;
    const { deps } = this;
    const owner = deps.userId();
    const dbName = deps.db.fileName;
    const total = queue.length;
    let handled = 0;
    let failures = 0;
    this.setEntry(id, { state: total === 0 ? "done" : "running", done: 0, total }, dbName);
    while (queue.length > 0) {
      await deps.sleep(pause.base + deps.random() * pause.spread);
      if (deps.userId() !== owner || deps.db.fileName !== dbName || this.stops.has(id)) {
        this.setEntry(id, null, dbName);
        return;
      }
      const item = queue.shift()!;
      try {
        await item.attempt();
        await item.forget();
        handled++;
        failures = 0;
      } catch (error) {
        if (isGone(error)) {
          deps.log(`${tag} profile gone, skipping`, item.profileId);
          await item.forget();
          handled++;
        } else {
          deps.log(`${tag} restoring failed`, error);
          queue.push(item);
          if (++failures >= failuresBeforePause) {
            deps.log(`${tag} stopping after repeated failures, resuming on next start`);
            this.setEntry(id, { state: "paused", done: handled, total }, dbName);
            return;
          }
        }
      }
      this.setEntry(id, { state: "running", done: handled, total }, dbName);
    }
    this.setEntry(id, { state: "done", done: total, total }, dbName);
  }
}
