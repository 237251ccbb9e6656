import { describe, expect, it } from "vitest";
import type { GroupMember, GroupRole } from "./api";
import {
  addableCandidates,
  eventSentence,
  groupCandidates,
  invitationEntry,
  memberActions,
  nextAfterRefusal,
  slowModeDuration,
  slowModeHolds,
  sortMembers,
  waitText,
  type CandidateChat,
} from "./model";

const member = (profileId: string, role: GroupRole, extra: Partial<GroupMember> = {}): GroupMember => ({
  profileId,
  displayName: profileId,
  primaryMediaHash: null,
  primaryExplicit: false,
  status: "ACTIVE",
  role,
  invitedBy: null,
  invitedAt: null,
  blocked: false,
  ...extra,
});

describe("what I may do to a member", () => {
  const admin = member("2", "ADMIN");
  const plain = member("3", "MEMBER");
  const invitedByMe = member("4", "MEMBER", { status: "INVITED", invitedBy: "1" });
  const invitedByOther = member("5", "MEMBER", { status: "INVITED", invitedBy: "9" });
  const owner = member("6", "OWNER");
  it.each([
    ["owner → admin", "OWNER", admin, ["view_profile", "remove_admin", "make_owner", "remove"]],
    ["owner → member", "OWNER", plain, ["view_profile", "make_admin", "make_owner", "remove"]],
    ["owner → someone else's invitation", "OWNER", invitedByOther, ["view_profile", "withdraw"]],
    ["admin → admin: no role actions, no removal", "ADMIN", admin, ["view_profile"]],
    ["admin → owner", "ADMIN", owner, ["view_profile"]],
    ["admin → member", "ADMIN", plain, ["view_profile", "remove"]],
    ["admin → someone else's invitation to a member", "ADMIN", invitedByOther, ["view_profile", "withdraw"]],
    ["member → member", "MEMBER", plain, ["view_profile"]],
    ["member → an invitation I sent", "MEMBER", invitedByMe, ["view_profile", "withdraw"]],
    ["member → someone else's invitation", "MEMBER", invitedByOther, ["view_profile"]],
    ["owner → a blocked member: no profile", "OWNER", member("7", "MEMBER", { blocked: true }), ["make_admin", "make_owner", "remove"]],
  ] as const)("%s", (_, role, target, expected) => {
    expect(memberActions({ id: "1", role }, target)).toEqual(expected);
  });

  it("offers nothing on my own entry", () => {
    expect(memberActions({ id: "1", role: "OWNER" }, member("1", "OWNER"))).toEqual([]);
  });
});

it("lists active members first, then owner, admins and members", () => {
  const sorted = sortMembers([
    member("a", "MEMBER", { status: "INVITED" }),
    member("b", "MEMBER"),
    member("c", "ADMIN"),
    member("d", "OWNER"),
  ]);
  expect(sorted.map((m) => m.profileId)).toEqual(["d", "c", "b", "a"]);
});

describe("slow mode", () => {
  it.each([
    ["0 waits a second", 0, 1000],
    ["missing waits a second", undefined, 1000],
    ["negative waits a second", -5, 1000],
    ["the service's wait when longer", 42, 42_000],
  ])("a refusal: %s", (_, retry, wait) => {
    expect(nextAfterRefusal(10_000, retry) - 10_000).toBe(wait);
  });

  it.each([
    [59_001, "1:00"],
    [5_000, "0:05"],
    [3_600_000, "1:00:00"],
    [3_725_000, "1:02:05"],
    [0, "0:00"],
  ])("waiting %i ms reads %s", (ms, text) => {
    expect(waitText(ms)).toBe(text);
  });

  it.each([
    [0, "Off"],
    [30, "30 seconds"],
    [60, "1 minute"],
    [900, "15 minutes"],
    [3600, "1 hour"],
    [90, "90 seconds"],
  ])("%i s is written %s", (seconds, text) => {
    expect(slowModeDuration(seconds, "en-US", "Off")).toBe(text);
  });

  it.each([
    ["MEMBER", 60, true],
    ["ADMIN", 60, false],
    ["OWNER", 60, false],
    ["MEMBER", 0, false],
  ] as const)("%s with %i s is held: %s", (myRole, slowModeSeconds, holds) => {
    expect(slowModeHolds({ myRole, slowModeSeconds })).toBe(holds);
  });
});

describe("group event lines", () => {
  const names: Record<string, string> = { "1": "You", "2": "Sam", "3": "Jonas" };
  const t = (key: string, o: Record<string, unknown> = {}) => `${key}|${JSON.stringify(o)}`;
  const line = (body: Record<string, unknown>) => eventSentence(body, "2", (id) => names[id] ?? "Someone", t, (s) => `${s}s`);
  it.each([
    [{ event: "invited", profileIds: ["3", 1] }, 'group_chat.actor_invited_targets|{"actor":"Sam","targets":"Jonas, You"}'],
    [{ event: "removed", actorId: "3", profileIds: ["2"] }, 'group_chat.actor_removed_targets|{"actor":"Jonas","targets":"Sam"}'],
    [{ event: "renamed", name: "Trail" }, 'group_chat.event.renamed|{"actor":"Sam","name":"Trail"}'],
    [{ event: "role", role: "OWNER", profileIds: ["3"] }, 'group_chat.targets_is_now_the_owner|{"targets":"Jonas"}'],
    [{ event: "role", role: "MEMBER", profileIds: ["3"] }, 'group_chat.targets_is_no_longer_an_admin|{"targets":"Jonas"}'],
    [{ event: "slow_mode", seconds: 60 }, 'group_chat.actor_turned_on_slow_mode_duration|{"actor":"Sam","duration":"60s"}'],
    [{ event: "slow_mode", seconds: 0 }, 'group_chat.actor_turned_off_slow_mode|{"actor":"Sam"}'],
    [{ event: "MEMBER_JOINED" }, "group_chat.group_updated|{}"],
  ])("%j", (body, text) => {
    expect(line(body)).toBe(text);
  });
});

describe("invitation rows and the people a group can start with", () => {
  const t = (key: string, o: Record<string, unknown> = {}) => (key === "group_chat.invited_by" ? `${String(o.name)} invited you` : "Group invite");
  const base = {
    id: "9",
    conversationId: "group:9",
    name: "Crew",
    myStatus: "INVITED" as const,
    myRole: "MEMBER" as const,
    slowModeSeconds: 0,
    mySlowModeNextAt: null,
    maxMembers: null,
    updatedAt: 50,
  };

  it.each([
    ["names the inviter and dates the row by my invitation", "2", 70, "Sam invited you", 70],
    ["says only 'Group invite' when the inviter is unknown, dated by the group", null, null, "Group invite", 50],
  ])("%s", (_, invitedBy, invitedAt, text, at) => {
    const row = invitationEntry(
      {
        ...base,
        members: [
          member("2", "OWNER", { displayName: "Sam" }),
          member("3", "MEMBER", { status: "INVITED" }),
          member("1", "MEMBER", { status: "INVITED", invitedBy, invitedAt }),
        ],
      },
      "1",
      t,
    );
    expect(row).toMatchObject({
      id: "group:9",
      unreadCount: 1,
      lastActivityAt: at,
      lastMessage: { messageId: "invite:9", type: "GroupInvite", text },
      group: { id: "9", memberCount: 1, myRole: "MEMBER", invited: true },
    });
    expect(row.participants.map((p) => p.profileId)).toEqual(["2"]);
  });

  it("offers each partner of a direct chat with a last message once, never the service's account", () => {
    const chat = (id: string, partner: string | null, extra: Partial<CandidateChat> = {}): CandidateChat => ({
      id,
      partner,
      name: `Chat ${id}`,
      hasLastMessage: true,
      official: false,
      ...extra,
    });
    const people = groupCandidates(
      [chat("a", "2"), chat("b", "2"), chat("c", "3", { hasLastMessage: false }), chat("d", "4", { official: true }), chat("e", "5", { name: "" }), chat("f", "6")],
      { "6": "Nick" },
    );
    expect(people).toEqual([
      { profileId: "2", name: "Chat a" },
      { profileId: "5", name: "5" },
      { profileId: "6", name: "Nick" },
    ]);
  });
});

describe("adding members", () => {
  const chat = (id: string, partner: string, extra: { lastMessage?: unknown; official?: boolean } = {}) => ({
    id,
    name: `Chat ${partner}`,
    participants: [{ profileId: "1" }, { profileId: partner, official: extra.official ?? false }],
    lastMessage: "lastMessage" in extra ? extra.lastMessage : { text: "hi" },
  });
  const chats = [chat("1:2", "2"), chat("1:3", "3"), chat("1:4", "4", { lastMessage: null }), chat("1:5", "5", { official: true }), chat("group:9", "6"), chat("1:7", "7")];

  it.each([
    [null, ["7"], Number.POSITIVE_INFINITY],
    [4, ["7"], 1],
    [3, ["7"], 0],
  ] as const)("with a limit of %s offers %j with room for %s", (maxMembers, offered, room) => {
    const group = { members: [member("1", "OWNER"), member("2", "MEMBER"), member("3", "MEMBER", { status: "INVITED" })], maxMembers };
    const { candidates, room: left } = addableCandidates(group, chats, "1");
    expect(candidates.map((c) => c.profileId)).toEqual(offered);
    expect(left).toBe(room);
  });
});
