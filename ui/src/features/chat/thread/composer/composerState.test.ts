import { describe, expect, it } from "vitest";
import { composerState, swipeReplies, type ComposerFacts } from "./composerState";

const base: ComposerFacts = { archived: false, group: false, officialPartner: false, messages: [], loading: false, requirement: null };
const msg = (type: string, id = `m-${type}`) => ({ id, type });

describe("what replaces the composer", () => {
  it.each<[string, Partial<ComposerFacts>, string]>([
    ["a plain chat", { messages: [msg("Text")] }, "compose"],
    ["an archived chat, whatever else holds", { archived: true, officialPartner: true, requirement: "photo" }, "archived"],
    ["the official account", { officialPartner: true, messages: [msg("Text")] }, "official"],
    ["a thread of announcements and markers only", { messages: [msg("Announcement"), msg("IssueResponse"), msg("SystemRestored")] }, "official"],
    ["a thread with one person's text among announcements", { messages: [msg("Announcement"), msg("Text")] }, "compose"],
    ["an empty chat with a photo requirement", { requirement: "photo" }, "photo"],
    ["an empty chat with a face requirement", { requirement: "face" }, "photo"],
    ["a requirement once a message exists", { requirement: "photo", messages: [msg("Text")] }, "compose"],
    ["a requirement beside my own pending placeholder only", { requirement: "face", messages: [msg("Text", "local:1:2")] }, "photo"],
    ["a requirement while the thread still loads", { requirement: "photo", loading: true }, "compose"],
    ["a requirement in a group", { requirement: "photo", group: true }, "compose"],
    ["an unknown requirement", { requirement: "selfie" }, "compose"],
    ["an empty chat without a requirement", {}, "compose"],
  ])("%s", (_, facts, kind) => expect(composerState({ ...base, ...facts }).kind).toBe(kind));
});

describe("the swipe that replies", () => {
  it.each([
    ["right", true, 80, true],
    ["right", false, 80, true],
    ["right", false, -80, false],
    ["left", true, -80, true],
    ["left", true, 80, false],
    ["outward", true, 80, true],
    ["outward", false, -80, true],
    ["outward", false, 80, false],
    ["inward", true, -80, true],
    ["inward", false, 80, true],
    ["inward", true, 80, false],
    ["right", true, 40, false],
    ["left", false, -63, false],
  ] as const)("%s, mine %s, pulled %d px: %s", (direction, mine, dx, replies) => expect(swipeReplies(direction, mine, dx)).toBe(replies));
});
