// The inbox's rules without React: id forms, order, filters, composition and the
// preview line.

export interface Participant {
  profileId: string;
  displayName?: string | null;
  primaryMediaHash?: string | null;
  [field: string]: unknown;
}

export interface Preview {
  messageId?: string | null;
  senderId?: string | null;
  type?: string | null;
  text?: string | null;
  [field: string]: unknown;
}

export interface InboxRow {
  id: string;
  name: string;
  participants: Participant[];
  lastActivityAt: number;
  unreadCount: number;
  lastMessage: Preview | null;
  muted: boolean;
  pinned: boolean;
  favorite: boolean;
  group: Record<string, unknown> | null;
  hidden?: boolean;
  archivedReason?: string | null;
}

export const isGroupConversation = (id: string) => /^group:\d{1,19}$/.test(id);
export const isDirectConversation = (id: string) => /^\d{1,19}:\d{1,19}$/.test(id);

export function partnerOf(c: { id: string; participants: readonly { profileId: string }[] }, me: string): string | null {
  if (isGroupConversation(c.id) || c.participants.length === 0) return null;
  return (c.participants.find((p) => String(p.profileId) !== me) ?? c.participants[0]).profileId;
}

export function isPlaceholder(c: { participants: readonly unknown[]; lastMessage: unknown }): boolean {
  return c.participants.length === 0 && !c.lastMessage;
}

// Pinned first, then the newest activity; a repeated id keeps its first place.
export function sortRows<T extends { id: string; pinned: boolean; lastActivityAt: number }>(rows: readonly T[]): T[] {
  const seen = new Set<string>();
  const unique = rows.filter((r) => (seen.has(r.id) ? false : (seen.add(r.id), true)));
  return unique.sort((a, b) => Number(b.pinned) - Number(a.pinned) || (b.lastActivityAt || 0) - (a.lastActivityAt || 0));
}

export type Tristate = "all" | "hide" | "only";

export interface InboxFilters {
  unreadOnly: boolean;
  favoritesOnly: boolean;
  rightNowOnly: boolean;
  onlineNowOnly: boolean;
  distanceMeters: string;
  positions: number[];
  verifiedOnly: boolean;
  couplesOnly: boolean;
  genders: number[];
  ageMin: string;
  ageMax: string;
  activeFrom: string;
  activeTo: string;
  pinnedFilter: Tristate;
  archivedFilter: Tristate;
  hiddenFilter: Tristate;
  needsReplyOnly: boolean;
}

export const defaultFilters: InboxFilters = {
  unreadOnly: false,
  favoritesOnly: false,
  rightNowOnly: false,
  onlineNowOnly: false,
  distanceMeters: "",
  positions: [],
  verifiedOnly: false,
  couplesOnly: false,
  genders: [],
  ageMin: "",
  ageMax: "",
  activeFrom: "",
  activeTo: "",
  pinnedFilter: "all",
  archivedFilter: "all",
  hiddenFilter: "hide",
  needsReplyOnly: false,
};

export const filtersKey = "chatInboxFilters";

// A stored value of the wrong type falls back to the default, field by field.
export function readFilters(stored: unknown): InboxFilters {
  const s = (typeof stored === "object" && stored !== null ? stored : {}) as Record<string, unknown>;
  const out = { ...defaultFilters } as Record<string, unknown>;
  for (const [key, fallback] of Object.entries(defaultFilters)) {
    const v = s[key];
    if (Array.isArray(fallback)) {
      if (Array.isArray(v) && v.every((n) => typeof n === "number")) out[key] = v;
    } else if (key.endsWith("Filter")) {
      if (v === "all" || v === "hide" || v === "only") out[key] = v;
    } else if (typeof v === typeof fallback) out[key] = v;
  }
  return out as unknown as InboxFilters;
}

export function serviceOnlyFilterActive(f: InboxFilters): boolean {
  return (
    f.rightNowOnly ||
    f.onlineNowOnly ||
    f.verifiedOnly ||
    f.couplesOnly ||
    f.positions.length > 0 ||
    f.genders.length > 0 ||
    f.distanceMeters !== "" ||
    f.ageMin !== "" ||
    f.ageMax !== ""
  );
}

export function anyFilterActive(f: InboxFilters): boolean {
  return (
    serviceOnlyFilterActive(f) ||
    f.unreadOnly ||
    f.favoritesOnly ||
    f.activeFrom !== "" ||
    f.activeTo !== "" ||
    f.pinnedFilter !== "all" ||
    f.archivedFilter !== "all" ||
    f.hiddenFilter !== "hide" ||
    f.needsReplyOnly
  );
}

function localMidnight(date: string): number | null {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(date);
  if (!m) return null;
  const d = new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3]));
  return Number.isNaN(d.getTime()) ? null : d.getTime();
}

// [from, before) in local time; swapped when given the wrong way round.
export function activityRange(f: Pick<InboxFilters, "activeFrom" | "activeTo">): { from: number | null; before: number | null } {
  let from = localMidnight(f.activeFrom);
  let to = localMidnight(f.activeTo);
  if (from !== null && to !== null && from > to) [from, to] = [to, from];
  const before = to === null ? null : new Date(new Date(to).setDate(new Date(to).getDate() + 1)).getTime();
  return { from, before };
}

// The rows shown: active, invitation and archived rows chosen by the archive filter,
// then the local filters.
export function composeRows(
  active: readonly InboxRow[],
  archived: readonly InboxRow[],
  invitations: readonly InboxRow[],
  f: InboxFilters,
  me: string,
): InboxRow[] {
  const archivedIds = new Set(archived.map((r) => r.id));
  const live = active.filter((r) => !archivedIds.has(r.id) && !isPlaceholder(r));
  const known = new Set(live.map((r) => r.id));
  const invites = invitations.filter((r) => !known.has(r.id));
  const serviceOnly = serviceOnlyFilterActive(f);
  let rows: InboxRow[];
  if (f.archivedFilter === "only") rows = serviceOnly ? [] : [...archived];
  else if (f.archivedFilter === "hide" || serviceOnly) rows = [...live, ...(serviceOnly ? [] : invites)];
  else rows = [...live, ...invites, ...archived];
  rows = sortRows(rows);
  const { from, before } = activityRange(f);
  return rows.filter((r) => {
    if (f.favoritesOnly && !r.favorite) return false;
    if (f.unreadOnly && !(r.unreadCount > 0)) return false;
    if (f.pinnedFilter === "hide" && r.pinned) return false;
    if (f.pinnedFilter === "only" && !r.pinned) return false;
    if (f.hiddenFilter === "hide" && r.hidden) return false;
    if (f.hiddenFilter === "only" && !r.hidden) return false;
    if (f.needsReplyOnly) {
      const sender = r.lastMessage?.senderId;
      if (sender === null || sender === undefined || String(sender) === me) return false;
    }
    if (from !== null || before !== null) {
      if (!r.lastActivityAt) return false;
      if (from !== null && r.lastActivityAt < from) return false;
      if (before !== null && r.lastActivityAt >= before) return false;
    }
    return true;
  });
}

// Catalogue keys of the preview line by message kind.
const kindKeys: Record<string, string> = {
  Image: "chat.preview.sent_image",
  ExpiringImage: "chat.preview.sent_image",
  Giphy: "chat.preview.sent_gif",
  Sticker: "chat.sent_a_sticker",
  Album: "chat.preview.shared_album",
  ExpiringAlbum: "chat.preview.shared_album",
  ExpiringAlbumV2: "chat.preview.shared_album",
  Audio: "chat.preview.sent_audio",
  AlbumContentReaction: "chat.preview.reacted_album_content",
  Video: "chat.preview.sent_video",
  PrivateVideo: "chat.preview.sent_video",
  NonExpiringVideo: "chat.preview.sent_video",
  Location: "chat.preview.sent_location",
  ProfileLink: "chat.preview.shared_profile",
  RightNowRequest: "chat.now_request",
  RightNowRequestIncoming: "chat.now_request",
  RightNowEvent: "chat.group_session_updated",
  IssueResponse: "chat.replied_to_your_issue",
  Announcement: "chat.sent_an_announcement",
  VideoCall: "chat.preview.video_call",
  SystemGroupLeft: "chat.you_left_the_group",
  SystemGroupRemoved: "chat.youre_no_longer_in_this_group",
  GroupEvent: "chat.group_updated",
  SystemBlocked: "chat.you_were_blocked",
  SystemBlockedBySelf: "chat.you_blocked_this_person",
  SystemUnblocked: "chat.you_were_unblocked",
  SystemUnblockedBySelf: "chat.you_unblocked_this_person",
};

export function previewKey(preview: Preview | null): { key: string } | { text: string } {
  if (!preview) return { key: "chat.no_messages_yet" };
  const type = preview.type ?? "";
  if (type.startsWith("System") || type === "GroupEvent") return { key: kindKeys[type] ?? "chat.preview.sent_message" };
  if (typeof preview.text === "string" && preview.text.trim() !== "") return { text: preview.text };
  return { key: kindKeys[type] ?? "chat.preview.sent_message" };
}

export function statusKey(status: string): string {
  switch (status) {
    case "connected":
      return "chat.connected";
    case "disconnected":
      return "chat.offline";
    case "error":
      return "chat.error";
    case "reconnecting":
      return "chat.reconnecting";
    case "connecting":
      return "chat.connecting";
    case "polling":
      return "chat.polling";
    default:
      return "chat.idle";
  }
}

// Page 1 replaces the list, keeping rows it lacks at their sorted place; the open
// conversation never shows unread messages.
export function mergeFirstPage(previous: readonly InboxRow[], page: readonly InboxRow[], openId: string | null): InboxRow[] {
  const inPage = new Set(page.map((r) => r.id));
  const rows = sortRows([...page, ...previous.filter((r) => !inPage.has(r.id))]);
  return rows.map((r) => (r.id === openId && r.unreadCount !== 0 ? { ...r, unreadCount: 0 } : r));
}

// A live message raises its row and re-sorts the list.
export function applyLiveMessage(
  rows: readonly InboxRow[],
  m: { id: string; conversationId: string; senderId: string; type: string; body?: Record<string, unknown> | null; sentAt: number },
  me: string,
  openId: string | null,
): InboxRow[] | null {
  const index = rows.findIndex((r) => r.id === m.conversationId);
  if (index < 0) return null;
  const row = rows[index];
  const mine = String(m.senderId) === me;
  const counts = !mine && m.type !== "GroupEvent" && m.conversationId !== openId;
  const text = typeof m.body?.text === "string" ? m.body.text : null;
  const next: InboxRow = {
    ...row,
    lastActivityAt: Math.max(row.lastActivityAt, m.sentAt),
    lastMessage: { messageId: m.id, senderId: String(m.senderId), type: m.type, text },
    unreadCount: counts ? row.unreadCount + 1 : m.conversationId === openId ? 0 : row.unreadCount,
    hidden: mine ? row.hidden : false,
  };
  return moveRow(rows, index, next);
}

const before = (a: InboxRow, b: InboxRow) => Number(b.pinned) - Number(a.pinned) || (b.lastActivityAt || 0) - (a.lastActivityAt || 0);

// The sorted list with the row at `index` replaced by `next`, moved to its sorted place:
// the rest keep their order, so one row moves instead of the whole list being sorted.
export function moveRow(rows: readonly InboxRow[], index: number, next: InboxRow): InboxRow[] {
  const out = rows.slice(0, index).concat(rows.slice(index + 1));
  let at = 0;
  while (at < out.length && before(out[at], next) <= 0) at += 1;
  out.splice(at, 0, next);
  return out;
}

// A later page: its rows replace theirs by id, new ones join, all in order.
export function mergePage(previous: readonly InboxRow[], page: readonly InboxRow[], openId: string | null): InboxRow[] {
  const fresh = new Map(page.map((r) => [r.id, r]));
  const rows = sortRows([...previous.map((r) => fresh.get(r.id) ?? r), ...page]);
  return rows.map((r) => (r.id === openId && r.unreadCount !== 0 ? { ...r, unreadCount: 0 } : r));
}

// Rows read from the profile database: a row already shown stays unless the stored one
// is newer.
export function mergeLocalRows(current: readonly InboxRow[], local: readonly InboxRow[], openId: string | null): InboxRow[] {
  const shown = new Map(current.map((r) => [r.id, r]));
  const newer = new Map<string, InboxRow>();
  const added: InboxRow[] = [];
  for (const r of local) {
    const s = shown.get(r.id);
    if (!s) added.push(r);
    else if (r.lastActivityAt > s.lastActivityAt) newer.set(r.id, r);
  }
  if (added.length === 0 && newer.size === 0) return current as InboxRow[];
  const rows = sortRows([...current.map((r) => newer.get(r.id) ?? r), ...added]);
  return rows.map((r) => (r.id === openId && r.unreadCount !== 0 ? { ...r, unreadCount: 0 } : r));
}

// Hides and unhides made on this device since the stored flags were last read. A later
// page takes a row's hidden state from those flags, which are read with page 1 only: a
// change made since must win until a read of the flags that began after it has finished.
export class LocalHidden {
  private readonly changes = new Map<string, { hidden: boolean; at: number }>();
  private clock = 0;

  // Called once the change is stored, so a read that begins afterwards sees it.
  record(id: string, hidden: boolean): void {
    this.changes.set(id, { hidden, at: ++this.clock });
  }

  // A read of the stored flags begins; hand what this returns to `readDone`.
  readStarts(): number {
    return this.clock;
  }

  // The flags read since `mark` hold every change recorded before it.
  readDone(mark: number): void {
    for (const [id, change] of this.changes) if (change.at <= mark) this.changes.delete(id);
  }

  apply(row: InboxRow): InboxRow {
    const change = this.changes.get(row.id);
    return change && Boolean(row.hidden) !== change.hidden ? { ...row, hidden: change.hidden } : row;
  }
}
