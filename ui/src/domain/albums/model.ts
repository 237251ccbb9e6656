// Album rules without React: share expirations, whether an album message can still be
// opened, and the numbering of the albums others share with me.

export const expirations = ["INDEFINITE", "ONCE", "TEN_MINUTES", "ONE_HOUR", "ONE_DAY"] as const;
export type Expiration = (typeof expirations)[number];

export const expirationKeys: Record<Expiration, string> = {
  INDEFINITE: "settings_albums.indefinite",
  ONCE: "settings_albums.once",
  TEN_MINUTES: "settings_albums.10_minutes",
  ONE_HOUR: "settings_albums.1_hour",
  ONE_DAY: "settings_albums.1_day",
};

// A stored preference or a message's field, as one of the five; anything else is indefinite.
export function expirationOf(value: unknown): Expiration {
  if (value === 1 || value === "1") return "ONCE";
  if (typeof value === "string" && (expirations as readonly string[]).includes(value)) return value as Expiration;
  return "INDEFINITE";
}

// `viewableUntil` comes in seconds or milliseconds: below 10^11 it is seconds.
export function viewableUntilMs(value: unknown): number | null {
  const n = typeof value === "number" ? value : typeof value === "string" && value.trim() !== "" ? Number(value) : NaN;
  if (!Number.isFinite(n)) return null;
  return n < 100_000_000_000 ? n * 1000 : n;
}

export function albumIdOf(body: Record<string, unknown> | null | undefined): string | null {
  const id = body?.albumId;
  if (typeof id === "number" && Number.isFinite(id)) return String(id);
  if (typeof id === "string" && /^\d+$/.test(id.trim())) return id.trim();
  return null;
}

// An album message can no longer be opened when the service says so, when a once-share has
// been given its end, or when a limited share's end has passed.
export function albumMessageViewable(body: Record<string, unknown> | null | undefined, now: number): boolean {
  if (!body || body.isViewable !== true) return false;
  const expiration = expirationOf(body.expirationType);
  const until = viewableUntilMs(body.viewableUntil);
  if (expiration === "ONCE" && until !== null) return false;
  if (expiration !== "INDEFINITE" && until !== null && until <= now) return false;
  return true;
}

export const albumMessageKinds = new Set(["Album", "ExpiringAlbum", "ExpiringAlbumV2"]);

// ---- albums shared with me

export interface SharedAlbumItem {
  album: { id: string; name: string; viewable: boolean; expiresAt: number | null; expiration: unknown; coverUrl: string | null; imageCount: number; videoCount: number };
  owner: { profileId: string; displayName: string | null; onlineUntil: number | null; distanceKm: number | null };
}

export interface SharedAlbumEntry {
  profileId: string;
  profileName: string;
  onlineUntil: number | null;
  distanceMetres: number | null;
  conversationId: string | null;
  album: SharedAlbumItem["album"];
  albumNumber: number;
  totalAlbumsShared: number;
  expirationType: Expiration;
}

export interface OwnerGroup {
  profileId: string;
  entries: SharedAlbumEntry[];
}

// Entries grouped per owner (owners in the order they first appear), each owner's albums
// ordered by album id and numbered from 1. The expiration comes from the local cache when
// it knows the album, else from the album.
export function groupSharedAlbums(
  items: readonly SharedAlbumItem[],
  chats: ReadonlyMap<string, { conversationId: string; name: string }>,
  cachedExpiration: ReadonlyMap<string, Expiration> = new Map(),
): OwnerGroup[] {
  const byOwner = new Map<string, SharedAlbumItem[]>();
  for (const item of items) {
    const list = byOwner.get(item.owner.profileId) ?? [];
    list.push(item);
    byOwner.set(item.owner.profileId, list);
  }
  const numeric = (id: string) => (/^\d+$/.test(id) ? BigInt(id) : null);
  return [...byOwner.entries()].map(([profileId, list]) => {
    const sorted = [...list].sort((a, b) => {
      const x = numeric(a.album.id);
      const y = numeric(b.album.id);
      if (x !== null && y !== null) return x < y ? -1 : x > y ? 1 : 0;
      return a.album.id.localeCompare(b.album.id);
    });
    const chat = chats.get(profileId);
    return {
      profileId,
      entries: sorted.map((item, i) => ({
        profileId,
        profileName: item.owner.displayName || chat?.name || profileId,
        onlineUntil: item.owner.onlineUntil,
        distanceMetres: item.owner.distanceKm === null ? null : Math.round(item.owner.distanceKm * 1000),
        conversationId: chat?.conversationId ?? null,
        album: item.album,
        albumNumber: i + 1,
        totalAlbumsShared: sorted.length,
        expirationType: cachedExpiration.get(item.album.id) ?? expirationOf(item.album.expiration),
      })),
    };
  });
}

// ---- owners the shared list leaves unnamed

export const ownerBatchSize = 50;

// Owners with no name in the list, in batches for the profiles call.
export function unnamedOwnerBatches(items: readonly SharedAlbumItem[], size = ownerBatchSize): string[][] {
  const ids = [...new Set(items.filter((i) => !i.owner.displayName).map((i) => i.owner.profileId))];
  const out: string[][] = [];
  for (let i = 0; i < ids.length; i += size) out.push(ids.slice(i, i + size));
  return out;
}

export interface OwnerProfile {
  profileId: string;
  displayName: string | null;
  onlineUntil: number | null;
  distanceMeters: number | null;
}

// The list's owners with what the profiles told about them; what the list knew stays.
export function withOwnerProfiles(items: readonly SharedAlbumItem[], profiles: ReadonlyMap<string, OwnerProfile>): SharedAlbumItem[] {
  return items.map((item) => {
    const p = profiles.get(item.owner.profileId);
    if (!p) return item;
    return {
      ...item,
      owner: {
        ...item.owner,
        displayName: item.owner.displayName || p.displayName,
        onlineUntil: item.owner.onlineUntil ?? p.onlineUntil,
        distanceKm: item.owner.distanceKm ?? (p.distanceMeters === null ? null : p.distanceMeters / 1000),
      },
    };
  });
}

// A profiles answer's records, whatever list they come in.
export function ownerProfilesOf(answer: unknown): OwnerProfile[] {
  const list = Array.isArray(answer)
    ? answer
    : answer && typeof answer === "object"
      ? ((answer as { items?: unknown; profiles?: unknown }).items ?? (answer as { profiles?: unknown }).profiles)
      : null;
  if (!Array.isArray(list)) return [];
  const num = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : null);
  return list.flatMap((r: unknown) => {
    if (!r || typeof r !== "object") return [];
    const o = r as Record<string, unknown>;
    const id = o.profileId ?? o.id;
    if (typeof id !== "string" && typeof id !== "number") return [];
    return [
      {
        profileId: String(id),
        displayName: typeof o.displayName === "string" && o.displayName !== "" ? o.displayName : null,
        onlineUntil: num(o.onlineUntil),
        distanceMeters: num(o.distanceMeters),
      },
    ];
  });
}

// ---- albums seen in chats that are no longer shared

export interface CachedAlbum {
  albumId: string;
  albumName: string | null;
  ownerProfileId: string;
  conversationId: string;
}

// Albums the device saw shared with me (newest first) that the service's list no longer has,
// each once; the filters narrow the service's list, so this only holds for the unfiltered one.
export function noLongerShared(cached: readonly CachedAlbum[], shared: readonly SharedAlbumItem[], me: string): CachedAlbum[] {
  const listed = new Set(shared.map((s) => s.album.id));
  const seen = new Set<string>();
  return cached.filter((c) => {
    if (c.ownerProfileId === me || listed.has(c.albumId) || seen.has(c.albumId)) return false;
    seen.add(c.albumId);
    return true;
  });
}
