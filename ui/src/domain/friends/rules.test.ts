import { createInstance, type TFunction } from "i18next";
import { beforeAll, describe, expect, it } from "vitest";
import { englishCatalogue } from "../../i18n/english";
import { ApiProblem } from "../../net/errors";
import {
  actionKeys,
  friendActions,
  friendResultKey,
  levelKeys,
  linkStatus,
  menuActions,
  partnerActions,
  partnerFailureKey,
  partnerResultKey,
  readReputation,
  scoreText,
  withKnown,
  type LinkStatus,
} from "./rules";

let t: TFunction;
beforeAll(async () => {
  const i18n = createInstance();
  await i18n.init({ lng: "en-US", resources: { "en-US": { translation: englishCatalogue } }, interpolation: { escapeValue: false } });
  t = i18n.t;
});

const words = (actions: readonly (keyof typeof actionKeys)[]) => actions.map((a) => t(actionKeys[a]));
const free = { ownPartner: false, ownOutgoing: false, theirPartner: false };

describe("friend state table", () => {
  it.each<[LinkStatus, string[]]>([
    ["none", ["Add friend"]],
    ["pending_outgoing", ["Withdraw friend request"]],
    ["pending_incoming", ["Accept friend request", "Decline friend request"]],
    ["accepted", ["Remove friend"]],
  ])("%s offers %j", (status, expected) => expect(words(friendActions(status))).toEqual(expected));

  it("reads an unknown status as none", () => expect(linkStatus("weird")).toBe("none"));

  it.each([
    ["accepted", "You're now friends"],
    ["pending_outgoing", "Friend request sent"],
  ])("a request answered %s reads %s", (status, text) => expect(t(friendResultKey(status))).toBe(text));
});

describe("partner state table", () => {
  it.each<[LinkStatus, typeof free, string[]]>([
    ["none", free, ["Add as partner"]],
    ["none", { ...free, ownPartner: true }, []],
    ["none", { ...free, ownOutgoing: true }, []],
    ["none", { ...free, theirPartner: true }, []],
    ["pending_outgoing", { ...free, ownOutgoing: true }, ["Withdraw partner request"]],
    ["pending_incoming", free, ["Accept partner request", "Decline partner request"]],
    ["accepted", { ...free, ownPartner: true }, ["End partnership"]],
  ])("%s with %j offers %j", (status, situation, expected) => expect(words(partnerActions({ status, ...situation }))).toEqual(expected));

  it.each([
    ["accepted", "You and Sam are now partners"],
    ["pending_outgoing", "Partner request sent"],
  ])("a request answered %s reads %s", (status, text) => expect(t(partnerResultKey(status), { name: "Sam" })).toBe(text));

  it.each([
    ["Profile already has a partner", "One of you already has a partner"],
    ["There is a partner request already open", "You already have an open partner request"],
    ["Too many partner requests", "Too many requests today. Try again tomorrow."],
    ["something else", "Couldn't change the partnership"],
  ])("a refusal saying %j reads %s", (detail, text) => {
    expect(t(partnerFailureKey(new ApiProblem("x", 403, { code: "action_not_allowed", detail })))).toBe(text);
  });

  it("reads any other failure as the general one", () => {
    expect(t(partnerFailureKey(new ApiProblem("x", 500, { code: "server_error", detail: "already has a partner" })))).toBe("Couldn't change the partnership");
    expect(t(partnerFailureKey(new Error("offline")))).toBe("Couldn't change the partnership");
  });
});

describe("the menu on another profile", () => {
  it("lists partner, then the known mark, then friends", () => {
    expect(words(menuActions({ status: "pending_incoming", ...free }, "accepted", true))).toEqual([
      "Accept partner request",
      "Decline partner request",
      "No longer personally known",
      "Remove friend",
    ]);
    expect(words(menuActions({ status: "none", ...free, ownPartner: true }, "none", false))).toEqual(["Personally known", "Add friend"]);
  });
});

describe("reputation", () => {
  it.each([0, 1, 2, 3, 4, 5])("level %i has its name", (level) => {
    expect(t(levelKeys[readReputation({ level }).level])).toBe(
      ["Not confirmed yet", "Slightly confirmed", "Confirmed", "Well confirmed", "Very well confirmed", "Highly confirmed"][level],
    );
  });

  it("keeps levels within 0 to 5 and scores to one decimal", () => {
    expect([readReputation({ level: 9 }).level, readReputation({ level: -1 }).level]).toEqual([5, 0]);
    expect([scoreText(3.14159), scoreText(4), scoreText(2.05)]).toEqual(["3.1", "4", "2.1"]);
  });

  it("moves the count at once when marking or unmarking, and not twice", () => {
    const before = readReputation({ level: 2, score: 3, knownByCount: 2, knownByVouchedCount: 1, knownByMe: true });
    const unmarked = withKnown(before, false);
    expect([unmarked.knownByMe, unmarked.knownByCount]).toEqual([false, 1]);
    expect(withKnown(unmarked, false)).toBe(unmarked);
    expect(withKnown(unmarked, true)).toEqual(before);
  });

  it("reads the known-by counts in singular and plural", () => {
    expect(t("profile_network.personally_known_by_count_profile", { count: 1 })).toBe("Personally known by 1 profile");
    expect(t("profile_network.personally_known_by_count_profile", { count: 3 })).toBe("Personally known by 3 profiles");
  });
});
