import type { StoredConversation } from "../../../db";
import type { MessageTarget } from "../api";
import { isGroupConversation } from "../inboxModel";

// Sharing a profile into chats: which chats may take it, and the sends one after another.

export interface SharedProfile {
  profileId: string;
  name: string;
  mediaHash: string | null;
}

export interface ShareChat {
  id: string;
  name: string;
  partner: string | null;
  photo: string | null;
  favorite: boolean;
  lastActivityAt: number;
  target: MessageTarget;
}

interface Member {
  profileId?: unknown;
  displayName?: unknown;
  primaryMediaHash?: unknown;
  official?: unknown;
}

const str = (v: unknown) => (typeof v === "string" ? v : v === null || v === undefined ? "" : String(v));

// Chats that are not hidden, blocked or archived, have no official participant and are no
// pending invitation; the shared profile's own chat is left out. Newest activity first.
export function shareCandidates(stored: readonly StoredConversation[], me: string, shared: string): ShareChat[] {
  const out: ShareChat[] = [];
  for (const c of stored) {
    if (c.hidden || c.blockState || c.archived) continue;
    const members = (c.entry.participants ?? []) as Member[];
    if (members.some((m) => m.official === true)) continue;
    const group = isGroupConversation(c.conversationId);
    if (group) {
      const g = c.entry.group ?? {};
      if (g.invited === true || g.myStatus === "INVITED") continue;
      out.push({
        id: c.conversationId,
        name: c.entry.name || c.conversationId,
        partner: null,
        photo: null,
        favorite: c.entry.favorite,
        lastActivityAt: c.entry.lastActivityAt,
        target: { groupId: c.conversationId.slice("group:".length) },
      });
      continue;
    }
    const partner = c.otherProfileId ?? str(members.find((m) => str(m.profileId) !== me)?.profileId);
    if (!partner || partner === shared) continue;
    const member = members.find((m) => str(m.profileId) === partner);
    const hash = str(member?.primaryMediaHash);
    out.push({
      id: c.conversationId,
      name: c.entry.name || str(member?.displayName) || partner,
      partner,
      photo: hash === "" ? null : hash,
      favorite: c.entry.favorite,
      lastActivityAt: c.entry.lastActivityAt,
      target: { profileId: partner },
    });
  }
  return out.sort((a, b) => b.lastActivityAt - a.lastActivityAt);
}

// By name or nickname (case-insensitive), and favourites only when asked.
export function filterShareChats(chats: readonly ShareChat[], query: string, favoritesOnly: boolean, nicknames: Record<string, string>): ShareChat[] {
  const q = query.trim().toLowerCase();
  return chats.filter((c) => {
    if (favoritesOnly && !c.favorite) return false;
    if (q === "") return true;
    const nickname = c.partner ? (nicknames[c.partner] ?? "") : "";
    return c.name.toLowerCase().includes(q) || nickname.toLowerCase().includes(q);
  });
}

export interface ShareOutcome {
  sent: string[];
  failed: string[];
}

// One profile-link message per chosen chat, in turn; a failed send does not stop the rest.
export async function shareToChats(
  chats: readonly ShareChat[],
  send: (chat: ShareChat) => Promise<unknown>,
  progress: (done: number, total: number) => void,
): Promise<ShareOutcome> {
  const outcome: ShareOutcome = { sent: [], failed: [] };
  progress(0, chats.length);
  for (const chat of chats) {
    try {
      await send(chat);
      outcome.sent.push(chat.id);
    } catch (error) {
      console.warn("[share-profile] send failed", error);
      outcome.failed.push(chat.id);
    }
    progress(outcome.sent.length + outcome.failed.length, chats.length);
  }
  return outcome;
}
