import { isGroupConversation, partnerOf, type InboxRow } from "../../domain/chat/inboxModel";

// "Message" on a profile, a grid card or an interest row opens the chat for a person, not
// for a conversation: `/chat?targetProfileId=…&returnTo=…`. The person's conversation opens
// when there is one; otherwise a thread for them that only becomes a conversation once the
// service has taken its first message.

const provisionalPrefix = "direct:";
const profileIdPattern = /^\d{1,19}$/;

export const provisionalId = (profileId: string) => `${provisionalPrefix}${profileId}`;
export const isProvisional = (id: string) => id.startsWith(provisionalPrefix);

// A path inside the app to come back to; anything else (another origin, "//host") is no place to go.
export function safeReturnTo(value: string | null | undefined): string | null {
  return typeof value === "string" && value.startsWith("/") && !value.startsWith("//") ? value : null;
}

export interface ChatTarget {
  profileId: string | null;
  returnTo: string | null;
}

export function readChatTarget(search: string): ChatTarget {
  const params = new URLSearchParams(search);
  const id = params.get("targetProfileId");
  return { profileId: id !== null && profileIdPattern.test(id) ? id : null, returnTo: safeReturnTo(params.get("returnTo")) };
}

// The address of a conversation, keeping where the person came from.
export function conversationPath(conversationId: string, returnTo: string | null): string {
  const path = `/chat/${encodeURIComponent(conversationId)}`;
  return returnTo ? `${path}?${new URLSearchParams({ returnTo }).toString()}` : path;
}

// The direct conversation with a person among rows the inbox holds (archived ones last).
export function directRowWith(rows: readonly InboxRow[], me: string, profileId: string): InboxRow | null {
  let archived: InboxRow | null = null;
  for (const r of rows) {
    if (isGroupConversation(r.id) || isProvisional(r.id)) continue;
    const partner = partnerOf(r, me);
    if (partner === null || String(partner) !== profileId) continue;
    if (!r.archivedReason) return r;
    archived ??= r;
  }
  return archived;
}

interface TargetProfile {
  displayName?: unknown;
  primaryMediaHash?: unknown;
  official?: unknown;
}

// The row a new thread shows until the service names the conversation.
export function provisionalRow(profileId: string, profile: TargetProfile | null | undefined): InboxRow {
  const name = typeof profile?.displayName === "string" ? profile.displayName : "";
  return {
    id: provisionalId(profileId),
    name,
    participants: [
      {
        profileId,
        displayName: name,
        primaryMediaHash: typeof profile?.primaryMediaHash === "string" ? profile.primaryMediaHash : null,
        official: profile?.official === true,
      },
    ],
    lastActivityAt: 0,
    unreadCount: 0,
    lastMessage: null,
    muted: false,
    pinned: false,
    favorite: false,
    group: null,
    hidden: false,
    archivedReason: null,
  };
}
