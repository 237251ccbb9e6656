// The rules of the backup screens that need no React and no native side: which
// categories exist and in what order, what a progress report means, sizes, names and
// the grouping of the backups found on this device.

export const backupCategories = [
  "chat_messages",
  "media_albums",
  "drawer_media",
  "own_albums",
  "profile_details",
  "profile_photos",
  "blocked_profiles",
  "saved_phrases",
  "saved_locations",
  "settings",
  "sexual_health",
  "favorites",
] as const;
export type BackupCategory = (typeof backupCategories)[number];

export const isKnownCategory = (id: string): id is BackupCategory => (backupCategories as readonly string[]).includes(id);

// Catalogue keys of the categories, written out so the catalogue check sees each one.
export const categoryLabelKeys: Record<BackupCategory, string> = {
  chat_messages: "data_backup.chat_messages",
  media_albums: "data_backup.media_albums",
  drawer_media: "data_backup.drawer_media",
  own_albums: "data_backup.my_albums",
  profile_details: "data_backup.profile_details",
  profile_photos: "data_backup.profile_photos",
  blocked_profiles: "data_backup.blocked_profiles",
  saved_phrases: "data_backup.saved_phrases",
  saved_locations: "data_backup.saved_locations",
  settings: "data_backup.settings",
  sexual_health: "data_backup.sexual_health",
  favorites: "data_backup.favorites_notes",
};

// The archive's table entries as the progress view names them; other names show as they come.
export const tableLabelKeys: Record<string, string> = {
  conversations: "data_backup.conversations",
  conversation_meta: "data_backup.conversation_details",
  messages: "data_backup.chat_messages",
  "media_files.chat": "data_backup.chat_media",
  "media_files.drawer": "data_backup.drawer_media",
  albums: "data_backup.albums",
  album_media: "data_backup.album_media",
  avatars: "data_backup.profile_pictures_in_chats",
  drawer_collections: "data_backup.drawer_collections",
  settings: "data_backup.settings",
  saved_phrases: "data_backup.saved_phrases",
  saved_locations: "data_backup.saved_locations",
  sexual_health_prep_doses: "data_backup.prep_doses",
  sexual_health_encounters: "data_backup.encounters",
  sexual_health_appointments: "data_backup.appointments",
  sexual_health_sti_tests: "data_backup.sti_tests",
  own_profile_details: "data_backup.profile_details",
  own_profile_photos: "data_backup.profile_photos",
  own_blocked_profiles: "data_backup.blocked_profiles",
  own_albums: "data_backup.my_albums",
  own_album_media: "data_backup.my_album_media",
};

// The categories a restore offers: the known ones of the archive in the screens' order,
// then those this version does not know, which are shown but cannot be switched off.
export function archiveCategories(fromArchive: readonly string[]): { id: string; known: boolean }[] {
  const known = backupCategories.filter((c) => fromArchive.includes(c)).map((id) => ({ id, known: true }));
  const legacy = [...new Set(fromArchive.filter((c) => !isKnownCategory(c)))].map((id) => ({ id, known: false }));
  return [...known, ...legacy];
}

export interface BackupProgress {
  table: string;
  tableIndex: number;
  tableCount: number;
  rowsDone: number;
  rowsTotal?: number | null;
}

// How far the whole run is, 0..1, or null while no fraction can be known.
export function progressFraction(p: BackupProgress): number | null {
  if (p.tableCount === 0 || p.rowsTotal === undefined || p.rowsTotal === null) return null;
  const within = p.rowsTotal === 0 ? 1 : Math.min(p.rowsDone / p.rowsTotal, 1);
  return (p.tableIndex + within) / p.tableCount;
}

export interface DoneTable {
  table: string;
  rows: number;
}

export interface ProgressState {
  current: BackupProgress | null;
  done: DoneTable[]; // most recent first
}

export const emptyProgress: ProgressState = { current: null, done: [] };

// A report naming another table closes the previous one, once.
export function nextProgress(state: ProgressState, p: BackupProgress): ProgressState {
  const prev = state.current;
  if (!prev || prev.table === p.table || state.done.some((d) => d.table === prev.table)) return { ...state, current: p };
  const rows = prev.rowsTotal ?? prev.rowsDone;
  return { current: p, done: [{ table: prev.table, rows }, ...state.done] };
}

export function parseProgress(payload: unknown): BackupProgress | null {
  if (typeof payload !== "object" || payload === null) return null;
  const p = payload as Record<string, unknown>;
  const num = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : null);
  const tableIndex = num(p.tableIndex);
  const tableCount = num(p.tableCount);
  const rowsDone = num(p.rowsDone);
  if (typeof p.table !== "string" || tableIndex === null || tableCount === null || rowsDone === null) return null;
  return { table: p.table, tableIndex, tableCount, rowsDone, rowsTotal: num(p.rowsTotal) };
}

const units = ["B", "KB", "MB", "GB"] as const;

// Base 1024, the largest unit not above the size, at most GB; one decimal except for bytes.
export function formatSize(bytes: number): string {
  if (bytes <= 0) return "0 B";
  let unit = 0;
  while (unit < units.length - 1 && bytes >= 1024 ** (unit + 1)) unit++;
  return unit === 0 ? `${bytes} B` : `${(bytes / 1024 ** unit).toFixed(1)} ${units[unit]}`;
}

export const appFolder = "Qarvo";

export function defaultExportName(now: Date): string {
  return `qarvo-data-${now.toISOString().slice(0, 10)}.zip`;
}

export interface LocalBackup {
  path: string;
  fileName: string;
  sizeBytes: number;
  modifiedAt: number;
  exportedAt: number;
  ownerUserId: number | string;
  categories: string[];
  fromOtherApp: boolean;
  conversationCount?: number;
  messageCount?: number;
}

export interface BackupGroup {
  ownerUserId: string;
  mine: boolean;
  backups: LocalBackup[];
}

// The signed-in profile's backups first, the others in the order met.
export function groupBackups(backups: readonly LocalBackup[], userId: string | null): BackupGroup[] {
  const groups: BackupGroup[] = [];
  for (const b of backups) {
    const owner = String(b.ownerUserId);
    let group = groups.find((g) => g.ownerUserId === owner);
    if (!group) {
      group = { ownerUserId: owner, mine: owner === userId, backups: [] };
      groups.push(group);
    }
    group.backups.push(b);
  }
  const mine = groups.filter((g) => g.mine);
  return [...mine, ...groups.filter((g) => !g.mine)];
}

// When the archive was made: its own time when it has one, else the file's.
export const backupTime = (b: LocalBackup): number => (b.exportedAt > 0 ? b.exportedAt : b.modifiedAt);

export interface ServiceFavorite {
  profileId: string;
  displayName?: string | null;
  note?: string | null;
  phoneNumber?: string | null;
}

export interface ArchivedFavorite {
  profileId: string;
  displayName: string | null;
  notes?: string;
  phoneNumber?: string;
}

// Notes and numbers travel only with favourites that have one of them; the other then
// goes as an empty text.
export function archivedFavorites(items: readonly ServiceFavorite[]): ArchivedFavorite[] {
  return items.map((f) => {
    const notes = f.note?.trim() ? f.note : "";
    const phoneNumber = f.phoneNumber?.trim() ? f.phoneNumber : "";
    const base = { profileId: String(f.profileId), displayName: f.displayName ?? null };
    return notes || phoneNumber ? { ...base, notes, phoneNumber } : base;
  });
}
