import type { ProfileDb } from "./profileDb";
import { chunks, isDigits, marks, numOrNull, parseJson } from "./util";

// The user's small local collections: drawer collections, hidden profiles, profile
// snapshots, saved phrases and locations, and the sexual-health diary.

// --- drawer collections

export interface DrawerCollection {
  id: string;
  name: string;
  mediaIds: number[];
  createdAt: number;
  updatedAt: number;
}

export type DrawerListener = (list: DrawerCollection[]) => void;
const drawerListeners = new WeakMap<ProfileDb, Set<DrawerListener>>();

export function onDrawerCollectionsChanged(db: ProfileDb, listener: DrawerListener): () => void {
  let set = drawerListeners.get(db);
  if (!set) drawerListeners.set(db, (set = new Set()));
  set.add(listener);
  return () => set.delete(listener);
}

export async function drawerCollections(db: ProfileDb): Promise<DrawerCollection[]> {
  const rows = await db.select("SELECT * FROM drawer_collections ORDER BY created_at ASC, rowid ASC");
  return rows.map((r) => {
    const ids = parseJson(r.media_ids_json);
    return {
      id: String(r.id),
      name: String(r.name),
      mediaIds: Array.isArray(ids) ? ids.filter((v): v is number => typeof v === "number" && Number.isFinite(v)) : [],
      createdAt: Number(r.created_at),
      updatedAt: Number(r.updated_at),
    };
  });
}

async function changedDrawer(db: ProfileDb): Promise<DrawerCollection[]> {
  const list = await drawerCollections(db);
  for (const listener of [...(drawerListeners.get(db) ?? [])]) listener(list);
  return list;
}

export async function saveDrawerCollection(db: ProfileDb, c: { id: string; name: string; mediaIds: number[] }) {
  const now = db.now();
  await db.write("upsert-drawer-collection", async (x) => {
    await x.execute(
      "INSERT INTO drawer_collections (id, name, media_ids_json, created_at, updated_at) VALUES ($1, $2, $3, $4, $4) " +
        "ON CONFLICT(id) DO UPDATE SET name = excluded.name, media_ids_json = excluded.media_ids_json, updated_at = excluded.updated_at",
      [c.id, c.name, JSON.stringify(c.mediaIds), now],
    );
  });
  return changedDrawer(db);
}

export async function deleteDrawerCollection(db: ProfileDb, id: string) {
  await db.write("delete-drawer-collection", async (x) => {
    await x.execute("DELETE FROM drawer_collections WHERE id = $1", [id]);
  });
  return changedDrawer(db);
}

// Rewrites every collection that holds an affected id; a collection left empty goes.
async function rewriteMediaIds(db: ProfileDb, label: string, map: (ids: number[]) => number[]) {
  const now = db.now();
  await db.write(label, async (x) => {
    const rows = await x.select<{ id: string; media_ids_json: string }>("SELECT id, media_ids_json FROM drawer_collections");
    for (const r of rows) {
      const parsed = parseJson(r.media_ids_json);
      const ids = Array.isArray(parsed) ? parsed.filter((v): v is number => typeof v === "number") : [];
      const next = map(ids);
      if (JSON.stringify(next) === JSON.stringify(ids)) continue;
      if (next.length === 0) await x.execute("DELETE FROM drawer_collections WHERE id = $1", [r.id]);
      else
        await x.execute("UPDATE drawer_collections SET media_ids_json = $2, updated_at = $3 WHERE id = $1", [
          r.id,
          JSON.stringify(next),
          now,
        ]);
    }
  });
  return changedDrawer(db);
}

export function removeMediaFromDrawerCollections(db: ProfileDb, mediaId: number) {
  return rewriteMediaIds(db, "remove-media-from-drawer-collections", (ids) => ids.filter((v) => v !== mediaId));
}

export function remapDrawerCollectionMediaIds(db: ProfileDb, mapping: Record<number, number>) {
  return rewriteMediaIds(db, "remap-drawer-collection-media-ids", (ids) => [
    ...new Set(ids.map((v) => (v in mapping ? mapping[v] : v))),
  ]);
}

// --- hidden profiles

export async function hiddenProfileIds(db: ProfileDb): Promise<string[]> {
  const rows = await db.select<{ profile_id: string }>("SELECT profile_id FROM hidden_profiles ORDER BY hidden_at DESC");
  return rows.map((r) => r.profile_id);
}

export function unhideProfile(db: ProfileDb, profileId: string) {
  return db.write("unhide-profile", async (x) => {
    await x.execute("DELETE FROM hidden_profiles WHERE profile_id = $1", [profileId]);
  });
}

// --- profile snapshots

export function saveProfileSnapshot(db: ProfileDb, profileId: string, record: unknown) {
  const now = db.now();
  return db.write("save-profile-snapshot", async (x) => {
    await x.execute(
      "INSERT INTO profile_snapshots (profile_id, data, updated_at) VALUES ($1, $2, $3) " +
        "ON CONFLICT(profile_id) DO UPDATE SET data = excluded.data, updated_at = excluded.updated_at",
      [profileId, JSON.stringify(record), now],
    );
  });
}

export async function getProfileSnapshot<T = unknown>(db: ProfileDb, profileId: string): Promise<T | null> {
  const rows = await db.select("SELECT data FROM profile_snapshots WHERE profile_id = $1", [profileId]);
  return rows[0] ? (parseJson(rows[0].data) as T | null) : null;
}

export async function snapshotsPresent(db: ProfileDb, profileIds: readonly string[]): Promise<Set<string>> {
  const out = new Set<string>();
  for (const part of chunks([...new Set(profileIds)], 500)) {
    const rows = await db.select<{ profile_id: string }>(
      `SELECT profile_id FROM profile_snapshots WHERE profile_id IN (${marks(part.length)})`,
      part,
    );
    for (const r of rows) out.add(r.profile_id);
  }
  return out;
}

const prefetching = new WeakMap<ProfileDb, Set<string>>();

// Loads, one after another, up to 20 of the given profiles that have no snapshot yet.
export async function prefetchProfileSnapshots(
  db: ProfileDb,
  profileIds: readonly string[],
  load: (profileId: string) => Promise<unknown>,
): Promise<void> {
  let busy = prefetching.get(db);
  if (!busy) prefetching.set(db, (busy = new Set()));
  const candidates = [...new Set(profileIds)].filter((id) => isDigits(id) && !busy.has(id));
  const present = await snapshotsPresent(db, candidates);
  const todo = candidates.filter((id) => !present.has(id)).slice(0, 20);
  for (const id of todo) busy.add(id);
  try {
    for (const id of todo) {
      try {
        await saveProfileSnapshot(db, id, await load(id));
      } catch (error) {
        db.log.warn("[profile-snapshot] prefetch failed", { profileId: id, error });
      }
    }
  } finally {
    for (const id of todo) busy.delete(id);
  }
}

// --- saved phrases and locations

export async function savedPhrases(db: ProfileDb): Promise<string[]> {
  const rows = await db.select<{ phrase: string }>("SELECT phrase FROM saved_phrases ORDER BY created_at ASC, rowid ASC");
  return rows.map((r) => r.phrase);
}

export function setSavedPhrases(db: ProfileDb, phrases: readonly string[]) {
  const now = db.now();
  return db.write("set-saved-phrases", async (x) => {
    await x.execute("DELETE FROM saved_phrases");
    for (const [i, phrase] of phrases.entries())
      await x.execute("INSERT OR IGNORE INTO saved_phrases (phrase, created_at) VALUES ($1, $2)", [phrase, now + i]);
  });
}

export interface SavedLocation {
  id: string;
  name: string;
  geohash: string;
  lat: number;
  lon: number;
  createdAt: number;
}

export async function savedLocations(db: ProfileDb): Promise<SavedLocation[]> {
  const rows = await db.select("SELECT * FROM saved_locations ORDER BY created_at ASC, rowid ASC");
  return rows.map((r) => ({
    id: String(r.id),
    name: String(r.name),
    geohash: String(r.geohash),
    lat: Number(r.lat),
    lon: Number(r.lon),
    createdAt: Number(r.created_at),
  }));
}

export async function insertSavedLocation(db: ProfileDb, l: Omit<SavedLocation, "createdAt">) {
  const now = db.now();
  await db.write("insert-saved-location", async (x) => {
    await x.execute(
      "INSERT OR REPLACE INTO saved_locations (id, name, geohash, lat, lon, created_at) VALUES ($1, $2, $3, $4, $5, $6)",
      [l.id, l.name, l.geohash, l.lat, l.lon, now],
    );
  });
  return savedLocations(db);
}

export async function deleteSavedLocation(db: ProfileDb, id: string) {
  await db.write("delete-saved-location", async (x) => {
    await x.execute("DELETE FROM saved_locations WHERE id = $1", [id]);
  });
  return savedLocations(db);
}

// --- sexual-health diary

export interface Appointment {
  id: string;
  title: string;
  scheduledAt: number;
  kind: string;
  location: string | null;
  note: string | null;
  completedAt: number | null;
  createdAt: number;
}

export interface StiTest {
  id: string;
  testedAt: number;
  testType: string;
  result: string;
  note: string | null;
  createdAt: number;
}

export async function prepDoses(db: ProfileDb) {
  const rows = await db.select("SELECT * FROM sexual_health_prep_doses ORDER BY taken_at DESC");
  return rows.map((r) => ({
    id: String(r.id),
    takenAt: Number(r.taken_at),
    scheme: String(r.scheme),
    doseRole: String(r.dose_role),
    note: (r.note as string | null) ?? null,
    createdAt: Number(r.created_at),
  }));
}

export async function encounters(db: ProfileDb) {
  const rows = await db.select("SELECT * FROM sexual_health_encounters ORDER BY occurred_at DESC");
  return rows.map((r) => {
    let tags: string[] = [];
    try {
      const parsed: unknown = JSON.parse(String(r.tags_json));
      tags = Array.isArray(parsed) ? parsed.filter((t): t is string => typeof t === "string") : [];
    } catch (error) {
      db.log.error("[profile-db] failed to parse encounter tags_json", error);
    }
    return {
      id: String(r.id),
      occurredAt: Number(r.occurred_at),
      profileId: (r.profile_id as string | null) ?? null,
      displayName: String(r.display_name),
      tags,
      note: (r.note as string | null) ?? null,
      conversationId: (r.conversation_id as string | null) ?? null,
      createdAt: Number(r.created_at),
    };
  });
}

function deleteByIds(db: ProfileDb, label: string, table: string, ids: readonly string[]) {
  return db.write(label, async (x) => {
    for (const part of chunks(ids, 500)) await x.execute(`DELETE FROM ${table} WHERE id IN (${marks(part.length)})`, part);
  });
}

export const deletePrepDoses = (db: ProfileDb, ids: readonly string[]) =>
  deleteByIds(db, "delete-local-prep-doses", "sexual_health_prep_doses", ids);
export const deleteEncounters = (db: ProfileDb, ids: readonly string[]) =>
  deleteByIds(db, "delete-local-encounters", "sexual_health_encounters", ids);

export async function appointments(db: ProfileDb): Promise<Appointment[]> {
  const rows = await db.select("SELECT * FROM sexual_health_appointments ORDER BY scheduled_at ASC");
  return rows.map((r) => ({
    id: String(r.id),
    title: String(r.title),
    scheduledAt: Number(r.scheduled_at),
    kind: String(r.kind),
    location: (r.location as string | null) ?? null,
    note: (r.note as string | null) ?? null,
    completedAt: numOrNull(r.completed_at),
    createdAt: Number(r.created_at),
  }));
}

export async function insertAppointment(db: ProfileDb, a: Omit<Appointment, "createdAt" | "completedAt">) {
  const now = db.now();
  await db.write("insert-appointment", async (x) => {
    await x.execute(
      "INSERT OR REPLACE INTO sexual_health_appointments (id, title, scheduled_at, kind, location, note, completed_at, created_at) " +
        "VALUES ($1, $2, $3, $4, $5, $6, NULL, $7)",
      [a.id, a.title, a.scheduledAt, a.kind, a.location, a.note, now],
    );
  });
  return appointments(db);
}

export async function updateAppointment(db: ProfileDb, a: Omit<Appointment, "createdAt" | "completedAt">) {
  await db.write("update-appointment", async (x) => {
    await x.execute(
      "UPDATE sexual_health_appointments SET title = $2, scheduled_at = $3, kind = $4, location = $5, note = $6 WHERE id = $1",
      [a.id, a.title, a.scheduledAt, a.kind, a.location, a.note],
    );
  });
  return appointments(db);
}

export async function setAppointmentCompletion(db: ProfileDb, id: string, completedAt: number | null) {
  await db.write("update-appointment-completion", async (x) => {
    await x.execute("UPDATE sexual_health_appointments SET completed_at = $2 WHERE id = $1", [id, completedAt]);
  });
  return appointments(db);
}

export async function deleteAppointment(db: ProfileDb, id: string) {
  await db.write("delete-appointment", async (x) => {
    await x.execute("DELETE FROM sexual_health_appointments WHERE id = $1", [id]);
  });
  return appointments(db);
}

export async function stiTests(db: ProfileDb): Promise<StiTest[]> {
  const rows = await db.select("SELECT * FROM sexual_health_sti_tests ORDER BY tested_at DESC");
  return rows.map((r) => ({
    id: String(r.id),
    testedAt: Number(r.tested_at),
    testType: String(r.test_type),
    result: String(r.result),
    note: (r.note as string | null) ?? null,
    createdAt: Number(r.created_at),
  }));
}

export async function insertStiTest(db: ProfileDb, t: Omit<StiTest, "createdAt">) {
  const now = db.now();
  await db.write("insert-sti-test", async (x) => {
    await x.execute(
      "INSERT OR REPLACE INTO sexual_health_sti_tests (id, tested_at, test_type, result, note, created_at) VALUES ($1, $2, $3, $4, $5, $6)",
      [t.id, t.testedAt, t.testType, t.result, t.note, now],
    );
  });
  return stiTests(db);
}

export async function updateStiTest(db: ProfileDb, t: Omit<StiTest, "createdAt">) {
  await db.write("update-sti-test", async (x) => {
    await x.execute("UPDATE sexual_health_sti_tests SET tested_at = $2, test_type = $3, result = $4, note = $5 WHERE id = $1", [
      t.id,
      t.testedAt,
      t.testType,
      t.result,
      t.note,
    ]);
  });
  return stiTests(db);
}

export async function deleteStiTest(db: ProfileDb, id: string) {
  await db.write("delete-sti-test", async (x) => {
    await x.execute("DELETE FROM sexual_health_sti_tests WHERE id = $1", [id]);
  });
  return stiTests(db);
}
