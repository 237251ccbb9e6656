import type { Connection } from "./queue";

// Rewrites JSON stored by earlier versions into today's record shapes. A row is written
// only when its new text differs, so a second pass over the same file writes nothing.

type Obj = Record<string, unknown>;

const isRecord = (v: unknown): v is Obj => typeof v === "object" && v !== null && !Array.isArray(v);

function num(v: unknown): number | null {
  if (typeof v === "number") return Number.isFinite(v) ? v : null;
  if (typeof v === "string" && v.trim() !== "") {
    const n = Number(v);
    return Number.isFinite(n) ? n : null;
  }
  return null;
}
const text = (v: unknown): string | null => (typeof v === "string" && v !== "" ? v : null);
const id = (v: unknown): string => (v === null || v === undefined ? "" : String(v));

function parse(raw: unknown): unknown {
  if (typeof raw !== "string") return null;
  try {
    return JSON.parse(raw);
  } catch {
    return null;
  }
}
const json = (v: unknown): string | null => (v === null || v === undefined ? null : JSON.stringify(v));

export function normaliseParticipant(p: unknown): Obj | null {
  if (!isRecord(p) || p.profileId === undefined || p.profileId === null) return null;
  if (typeof p.profileId === "string" && "primaryExplicit" in p) return p;
  const source = p.locationSource;
  return {
    profileId: id(p.profileId),
    displayName: text(p.displayName),
    primaryMediaHash: text(p.primaryMediaHash),
    primaryExplicit: false,
    age: num(p.age),
    about: text(p.aboutMe) ?? text(p.about),
    onlineUntil: num(p.onlineUntil),
    lastSeenAt: num(p.lastOnline) ?? num(p.lastSeenAt),
    distanceMeters: num(p.distanceMetres) ?? num(p.distanceMeters),
    locationSource: source === "gps" || source === "manual" ? source : null,
    sexualPosition: p.position ?? p.sexualPosition ?? null,
    onPrep: p.isOnPrep === true || p.onPrep === true,
    official: p.official === true,
    verified: p.verified === true,
  };
}

export function normalisePreview(p: unknown): Obj | null {
  if (!isRecord(p)) return null;
  if ("albumItemId" in p && "location" in p) return p;
  if (p.messageId === undefined || p.messageId === null) return null;
  const lat = num(isRecord(p.location) ? p.location.lat : undefined);
  const lon = num(isRecord(p.location) ? p.location.lon : undefined);
  return {
    messageId: id(p.messageId),
    senderId: id(p.senderId),
    type: text(p.type) ?? "Text",
    text: text(p.text) ?? text(p.albumContentReply) ?? text(p.photoContentReply),
    image: text(p.url) ?? text(p.imageHash),
    location: lat !== null && lon !== null ? { lat, lon } : null,
    albumId: num(p.albumId),
    albumItemId: num(p.albumContentId),
    durationMs: num(p.duration),
    groupEvent: isRecord(p.groupEvent) ? p.groupEvent : null,
  };
}

export function normaliseGroup(g: unknown): Obj | null {
  if (!isRecord(g)) return null;
  const gid = g.id ?? g.groupId;
  if (gid === undefined || gid === null) return null;
  const role = g.myRole === "OWNER" || g.myRole === "ADMIN" ? g.myRole : "MEMBER";
  const out: Obj = { id: id(gid), memberCount: num(g.memberCount) ?? 0, myRole: role };
  if (g.invited === true) out.invited = true;
  return out;
}

export function normaliseReactions(r: unknown): Obj[] {
  if (!Array.isArray(r)) return [];
  const out: Obj[] = [];
  for (const e of r) {
    if (!isRecord(e) || e.profileId === undefined || e.profileId === null) continue;
    const type = num(e.type ?? e.reactionType);
    if (type === null) continue;
    out.push({ profileId: id(e.profileId), type });
  }
  return out;
}

export function normaliseOutboxPayload(p: unknown): Obj | null {
  if (!isRecord(p)) return null;
  if (isRecord(p.to)) return p;
  const target = p.target;
  if (!isRecord(target) || target.targetId === undefined || target.targetId === null) return null;
  return {
    to: target.type === "Group" ? { groupId: id(target.targetId) } : { profileId: id(target.targetId) },
    type: text(p.type) ?? "Text",
    body: isRecord(p.body) ? p.body : null,
    replyTo: p.replyToMessageId === undefined || p.replyToMessageId === null ? null : String(p.replyToMessageId),
  };
}

export async function normaliseStoredJson(db: Connection): Promise<void> {
  const conversations = await db.select<{
    conversation_id: string;
    participants_json: string | null;
    preview_json: string | null;
    group_json: string | null;
  }>("SELECT conversation_id, participants_json, preview_json, group_json FROM conversations");
  for (const c of conversations) {
    const stored = parse(c.participants_json);
    const participants = Array.isArray(stored)
      ? stored.map(normaliseParticipant).filter((p): p is Obj => p !== null)
      : [];
    const p = JSON.stringify(participants);
    const preview = json(normalisePreview(parse(c.preview_json)));
    const group = json(normaliseGroup(parse(c.group_json)));
    if (p !== c.participants_json || preview !== c.preview_json || group !== c.group_json)
      await db.execute(
        "UPDATE conversations SET participants_json = $1, preview_json = $2, group_json = $3 WHERE conversation_id = $4",
        [p, preview, group, c.conversation_id],
      );
  }

  const messages = await db.select<{
    message_id: string;
    conversation_id: string;
    reactions_json: string | null;
    reply_to_message_id: string | null;
    reply_preview_json: string | null;
  }>(
    "SELECT message_id, conversation_id, reactions_json, reply_to_message_id, reply_preview_json FROM messages " +
      "WHERE reactions_json IS NOT NULL OR reply_to_message_id IS NOT NULL",
  );
  for (const m of messages) {
    const reactions = JSON.stringify(normaliseReactions(parse(m.reactions_json)));
    let reply: string | null = null;
    if (m.reply_to_message_id !== null) {
      const stored = parse(m.reply_preview_json);
      if (isRecord(stored) && "sentAt" in stored && "reactions" in stored) reply = m.reply_preview_json;
      else reply = json(await replyPreview(db, m.reply_to_message_id, m.conversation_id, stored));
    }
    if (reactions !== (m.reactions_json ?? "[]") || reply !== m.reply_preview_json)
      await db.execute(
        "UPDATE messages SET reactions_json = $1, reply_preview_json = $2, chat1_type = NULL WHERE message_id = $3",
        [reactions, reply, m.message_id],
      );
  }

  const outbox = await db.select<{ message_id: string; payload_json: string }>(
    "SELECT message_id, payload_json FROM outbox_messages",
  );
  for (const o of outbox) {
    const payload = normaliseOutboxPayload(parse(o.payload_json));
    if (payload === null) await db.execute("DELETE FROM outbox_messages WHERE message_id = $1", [o.message_id]);
    else if (JSON.stringify(payload) !== o.payload_json)
      await db.execute("UPDATE outbox_messages SET payload_json = $1 WHERE message_id = $2", [
        JSON.stringify(payload),
        o.message_id,
      ]);
  }
}

async function replyPreview(db: Connection, replyId: string, conversationId: string, stored: unknown): Promise<Obj | null> {
  const rows = await db.select<{
    sender_id: unknown;
    timestamp: number;
    type: string | null;
    body_json: string | null;
    unsent: number;
    edited_at: number | null;
  }>("SELECT sender_id, timestamp, type, body_json, unsent, edited_at FROM messages WHERE message_id = $1", [replyId]);
  const found = rows[0];
  if (found)
    return {
      id: replyId,
      conversationId,
      senderId: String(found.sender_id),
      sentAt: found.timestamp,
      editedAt: found.edited_at ?? null,
      unsent: Boolean(found.unsent),
      type: found.type ?? "Text",
      body: parse(found.body_json),
      reactions: [],
      dynamic: false,
    };
  if (!isRecord(stored)) return null;
  const t = text(stored.text) ?? text(isRecord(stored.body) ? stored.body.text : undefined);
  return {
    id: replyId,
    conversationId,
    senderId: id(stored.senderId),
    sentAt: num(stored.timestamp) ?? num(stored.sentAt) ?? 0,
    editedAt: null,
    unsent: false,
    type: text(stored.type) ?? "Text",
    body: t === null ? null : { text: t },
    reactions: [],
    dynamic: false,
  };
}
