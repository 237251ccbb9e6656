import type { Group, GroupMember, GroupRole } from "./api";

// The rules of groups that need no React: who may do what to whom, the member list's order,
// invitation rows, event sentences and slow mode's times.

export type Translate = (key: string, options?: Record<string, unknown>) => string;

const roleRank: Record<GroupRole, number> = { OWNER: 0, ADMIN: 1, MEMBER: 2 };

// Active members first, then by role (owner, admins, members), then by name.
export function sortMembers(members: readonly GroupMember[]): GroupMember[] {
  return [...members].sort(
    (a, b) =>
      Number(a.status === "INVITED") - Number(b.status === "INVITED") ||
      roleRank[a.role] - roleRank[b.role] ||
      a.displayName.localeCompare(b.displayName),
  );
}

export type MemberAction = "view_profile" | "make_admin" | "remove_admin" | "make_owner" | "remove" | "withdraw";

// What I may do to one member of the group. Role changes are the owner's, on active members;
// removal is the owner's, an admin's for plain members, and anyone's for invitations they sent.
export function memberActions(me: { id: string; role: GroupRole }, target: GroupMember): MemberAction[] {
  if (target.profileId === me.id) return [];
  const out: MemberAction[] = [];
  if (!target.blocked) out.push("view_profile");
  const active = target.status === "ACTIVE";
  if (me.role === "OWNER" && active) {
    if (target.role === "MEMBER") out.push("make_admin");
    if (target.role === "ADMIN") out.push("remove_admin");
    out.push("make_owner");
  }
  const mayRemove =
    me.role === "OWNER" ||
    (me.role === "ADMIN" && target.role === "MEMBER") ||
    (target.status === "INVITED" && target.invitedBy === me.id);
  if (mayRemove) out.push(active ? "remove" : "withdraw");
  return out;
}

export const canManage = (role: GroupRole) => role === "OWNER" || role === "ADMIN";

export function activeMembers(group: Group): GroupMember[] {
  return group.members.filter((m) => m.status === "ACTIVE");
}

// "{{count}} members", or current/maximum when the service names a maximum.
export function memberCountLabel(group: Group, t: Translate): string {
  const count = activeMembers(group).length;
  if (group.maxMembers !== null) return `${count}/${group.maxMembers}`;
  return t(count === 1 ? "group_chat.count_member" : "group_chat.count_members", { count });
}

// The inbox row of a pending invitation, in the inbox's conversation record shape.
export function invitationEntry(group: Group, me: string, t: Translate) {
  const mine = group.members.find((m) => m.profileId === me);
  const others = group.members.filter((m) => m.profileId !== me && m.status === "ACTIVE");
  const inviter = mine?.invitedBy ? group.members.find((m) => m.profileId === mine.invitedBy) : undefined;
  return {
    id: group.conversationId,
    type: "group" as const,
    name: group.name,
    participants: others.map((m) => ({ profileId: m.profileId, displayName: m.displayName, primaryMediaHash: m.primaryMediaHash })),
    lastActivityAt: mine?.invitedAt ?? group.updatedAt,
    unreadCount: 1,
    muted: false,
    pinned: false,
    favorite: false,
    lastMessage: {
      messageId: `invite:${group.id}`,
      senderId: mine?.invitedBy ?? null,
      type: "GroupInvite",
      text: inviter ? t("group_chat.invited_by", { name: inviter.displayName }) : t("group_chat.group_invite"),
    },
    group: { id: group.id, memberCount: others.length, myRole: "MEMBER", invited: true },
  };
}

// Creating a group: my direct chats with a last message, not the service's own account,
// each partner once, named by nickname, else chat name, else id.
export interface CandidateChat {
  id: string;
  partner: string | null;
  name: string;
  hasLastMessage: boolean;
  official: boolean;
}
export function groupCandidates(chats: readonly CandidateChat[], nicknames: Record<string, string> = {}) {
  const seen = new Set<string>();
  const out: { profileId: string; name: string }[] = [];
  for (const c of chats) {
    if (!c.partner || !c.hasLastMessage || c.official || seen.has(c.partner)) continue;
    seen.add(c.partner);
    out.push({ profileId: c.partner, name: nicknames[c.partner] || c.name || c.partner });
  }
  return out;
}

// ---- event lines

export interface GroupEventBody {
  event?: unknown;
  actorId?: unknown;
  profileIds?: unknown;
  name?: unknown;
  role?: unknown;
  seconds?: unknown;
}

export function eventSentence(
  body: GroupEventBody,
  senderId: string,
  nameOf: (profileId: string) => string,
  t: Translate,
  duration: (seconds: number) => string,
): string {
  const actor = nameOf(body.actorId === undefined || body.actorId === null ? senderId : String(body.actorId));
  const ids = Array.isArray(body.profileIds) ? body.profileIds.map(String) : [];
  const targets = ids.map(nameOf).join(", ");
  const name = typeof body.name === "string" ? body.name : "";
  switch (body.event) {
    case "created":
      return t("group_chat.event.created", { actor, name });
    case "invited":
      return t("group_chat.actor_invited_targets", { actor, targets });
    case "joined":
      return t("group_chat.actor_joined", { actor });
    case "left":
      return t("group_chat.actor_left", { actor });
    case "removed":
      return t("group_chat.actor_removed_targets", { actor, targets });
    case "renamed":
      return t("group_chat.event.renamed", { actor, name });
    case "role":
      return t(
        body.role === "OWNER"
          ? "group_chat.targets_is_now_the_owner"
          : body.role === "ADMIN"
            ? "group_chat.targets_is_now_an_admin"
            : "group_chat.targets_is_no_longer_an_admin",
        { targets },
      );
    case "slow_mode": {
      const seconds = typeof body.seconds === "number" ? body.seconds : 0;
      return seconds > 0
        ? t("group_chat.actor_turned_on_slow_mode_duration", { actor, duration: duration(seconds) })
        : t("group_chat.actor_turned_off_slow_mode", { actor });
    }
    default:
      return t("group_chat.group_updated");
  }
}

// ---- slow mode

export const slowModeChoices = [0, 10, 30, 60, 300, 900, 3600] as const;

// Whole hours, whole minutes, else seconds, in the language's long unit names.
export function slowModeDuration(seconds: number, locale: string, offLabel: string): string {
  if (seconds <= 0) return offLabel;
  const [value, unit, short] =
    seconds % 3600 === 0 ? [seconds / 3600, "hour", "h"] : seconds % 60 === 0 ? [seconds / 60, "minute", "min"] : [seconds, "second", "s"];
  try {
    return new Intl.NumberFormat(locale, { style: "unit", unit, unitDisplay: "long" }).format(value);
  } catch {
    return `${value} ${short}`;
  }
}

// h:mm:ss with an hour or more left, else m:ss.
export function waitText(ms: number): string {
  const total = Math.max(0, Math.ceil(ms / 1000));
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  const s = String(total % 60).padStart(2, "0");
  return h > 0 ? `${h}:${String(m).padStart(2, "0")}:${s}` : `${m}:${s}`;
}

// Only plain members of a group with slow mode on are held.
export function slowModeHolds(group: Pick<Group, "myRole" | "slowModeSeconds"> | null | undefined): boolean {
  return !!group && group.myRole === "MEMBER" && group.slowModeSeconds > 0;
}

export function nextAfterSend(now: number, slowModeSeconds: number): number {
  return now + slowModeSeconds * 1000;
}

// A refusal waits what the service says, at least a second.
export function nextAfterRefusal(now: number, retryAfterSeconds: unknown): number {
  const retry = typeof retryAfterSeconds === "number" && Number.isFinite(retryAfterSeconds) ? retryAfterSeconds : 1;
  return now + Math.max(1, retry) * 1000;
}

export function isSlowModeRefusal(error: unknown): error is { problem: Record<string, unknown> } {
  if (typeof error !== "object" || error === null || !("problem" in error)) return false;
  const p = (error as { problem: unknown }).problem;
  return typeof p === "object" && p !== null && (p as Record<string, unknown>).code === "rate_limited" && (p as Record<string, unknown>).reason === "slow_mode";
}

// Who can still be added: my direct-chat partners with a message who are not in the group
// (active or invited), and how many more the group holds.
export function addableCandidates(
  group: { members: readonly { profileId: string }[]; maxMembers: number | null },
  chats: readonly { id: string; name: string; participants: readonly { profileId: string; official?: unknown }[]; lastMessage: unknown }[],
  me: string,
): { candidates: { profileId: string; name: string }[]; room: number } {
  const inGroup = new Set(group.members.map((m) => m.profileId));
  const candidates = groupCandidates(
    chats
      .filter((c) => !c.id.startsWith("group:"))
      .map((c) => {
        const partner = c.participants.find((p) => p.profileId !== me);
        return { id: c.id, partner: partner?.profileId ?? null, name: c.name, hasLastMessage: c.lastMessage !== null, official: partner?.official === true };
      }),
  ).filter((c) => !inGroup.has(c.profileId));
  const room = group.maxMembers === null ? Number.POSITIVE_INFINITY : Math.max(0, group.maxMembers - group.members.length);
  return { candidates, room };
}
