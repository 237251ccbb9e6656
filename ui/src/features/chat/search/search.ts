import { INDEXED_SEARCH, trigramQuery, type ProfileDb } from "../../../db";

// The local message search: the stored messages (an escaped LIKE over the body JSON,
// then the shown text checked) merged with the messages this page has seen. Once the
// profile's search index is built, a term of three or more characters asks it which
// messages may hold it and applies the same LIKE to those alone; a shorter term, or a
// search while the index is building, scans the messages.

export const searchLimit = 80;
export const minQueryLength = 2;

export interface SearchHit {
  messageId: string;
  conversationId: string;
  senderId: string;
  sentAt: number;
  text: string;
}

export interface ShownTexts {
  album: string;
  image: string;
}

const albumKinds = new Set(["Album", "ExpiringAlbum", "ExpiringAlbumV2"]);
const imageKinds = new Set(["Image", "ExpiringImage"]);

// LIKE's own characters taken literally (with ESCAPE '\').
export function escapeLike(query: string): string {
  return query.replace(/[\\%_]/g, (c) => `\\${c}`);
}

// The text a search result shows: the body's text, else what an album or image stands for.
export function shownText(type: string | null, body: unknown, texts: ShownTexts): string {
  const text = typeof body === "object" && body !== null ? (body as { text?: unknown }).text : undefined;
  if (typeof text === "string" && text !== "") return text;
  if (albumKinds.has(type ?? "")) return texts.album;
  if (imageKinds.has(type ?? "")) return texts.image;
  return "";
}

function parseBody(json: string | null): unknown {
  if (!json) return null;
  try {
    return JSON.parse(json);
  } catch {
    return null;
  }
}

type StoredRow = {
  message_id: string;
  conversation_id: string;
  sender_id: unknown;
  timestamp: number;
  type: string | null;
  body_json: string | null;
};

// Newest first; at most three times the limit read, at most `limit` kept.
export async function searchStored(db: ProfileDb, query: string, texts: ShownTexts, limit = searchLimit): Promise<SearchHit[]> {
  const q = query.trim();
  if (q === "") return [];
  const like = `%${escapeLike(q)}%`;
  const index = db.searchIndex;
  const match = index?.state === "ready" ? trigramQuery(q) : null;
  let rows: StoredRow[] | null = null;
  if (index && match !== null) {
    try {
      rows = await db.select<StoredRow>(INDEXED_SEARCH, [like, limit * 3, match]);
    } catch (error) {
      index.fail(error);
    }
  }
  rows ??= await db.select<StoredRow>(
    "SELECT message_id, conversation_id, sender_id, timestamp, type, body_json FROM messages " +
      "WHERE unsent = 0 AND body_json LIKE $1 ESCAPE '\\' ORDER BY timestamp DESC LIMIT $2",
    [like, limit * 3],
  );
  const lower = q.toLowerCase();
  const out: SearchHit[] = [];
  for (const r of rows) {
    const text = shownText(r.type, parseBody(r.body_json), texts);
    if (!text.toLowerCase().includes(lower)) continue;
    out.push({ messageId: r.message_id, conversationId: r.conversation_id, senderId: String(r.sender_id), sentAt: Number(r.timestamp), text });
    if (out.length >= limit) break;
  }
  return out;
}

// --- the page index: every message this page has seen

interface Indexed extends SearchHit {
  lower: string;
}

// Changed in place: nothing watches it (a search reads it when it runs), and a copy on
// every change cost a long-open page a copy of everything it had seen per message.
const pageIndex = new Map<string, Indexed>();

export function indexMessages(
  messages: readonly { id: string; conversationId: string; senderId: string; sentAt: number; type: string; body: unknown; unsent?: boolean }[],
  texts: ShownTexts,
): void {
  for (const m of messages) {
    if (m.id.startsWith("local")) continue;
    if (m.unsent) {
      pageIndex.delete(m.id);
      continue;
    }
    const text = shownText(m.type, m.body, texts);
    if (text === "") continue;
    if (pageIndex.get(m.id)?.text === text) continue;
    pageIndex.set(m.id, {
      messageId: m.id,
      conversationId: m.conversationId,
      senderId: m.senderId,
      sentAt: m.sentAt,
      text,
      lower: text.toLowerCase(),
    });
  }
}

export function clearPageIndex(): void {
  pageIndex.clear();
}

// 60 when the text starts with the query, plus up to 40 the nearer the start the first
// occurrence is; null when the text does not hold the query.
export function scoreText(lower: string, query: string): number | null {
  const at = lower.indexOf(query);
  if (at < 0) return null;
  return (at === 0 ? 60 : 0) + Math.max(0, 40 - at);
}

export function searchPage(query: string, limit = searchLimit, conversationId?: string): SearchHit[] {
  const q = query.trim().toLowerCase();
  if (q === "") return [];
  const scored: { hit: SearchHit; score: number }[] = [];
  for (const entry of pageIndex.values()) {
    if (conversationId !== undefined && entry.conversationId !== conversationId) continue;
    const score = scoreText(entry.lower, q);
    if (score === null) continue;
    const hit: SearchHit = {
      messageId: entry.messageId,
      conversationId: entry.conversationId,
      senderId: entry.senderId,
      sentAt: entry.sentAt,
      text: entry.text,
    };
    scored.push({ hit, score });
  }
  scored.sort((a, b) => b.score - a.score || b.hit.sentAt - a.hit.sentAt);
  return scored.slice(0, limit).map((s) => s.hit);
}

// Both lists by message id (the page's copy wins), newest first, cut to the limit.
export function mergeHits(stored: readonly SearchHit[], page: readonly SearchHit[], limit = searchLimit): SearchHit[] {
  const byId = new Map<string, SearchHit>();
  for (const h of stored) byId.set(h.messageId, h);
  for (const h of page) byId.set(h.messageId, h);
  return [...byId.values()].sort((a, b) => b.sentAt - a.sentAt).slice(0, limit);
}

// The text cut into plain parts and the query's case-insensitive occurrences.
export function highlightParts(text: string, query: string): { text: string; match: boolean }[] {
  const q = query.trim().toLowerCase();
  if (q === "") return [{ text, match: false }];
  const lower = text.toLowerCase();
  const parts: { text: string; match: boolean }[] = [];
  let from = 0;
  for (let at = lower.indexOf(q); at >= 0; at = lower.indexOf(q, at + q.length)) {
    if (at > from) parts.push({ text: text.slice(from, at), match: false });
    parts.push({ text: text.slice(at, at + q.length), match: true });
    from = at + q.length;
  }
  if (from < text.length) parts.push({ text: text.slice(from), match: false });
  return parts;
}
