import { describe, expect, it } from "vitest";
import { parseSlash, planSlash, slashSuggestions } from "./slash";

describe("slash commands", () => {
  it.each([
    ["/fave 123", "favourite", "123"],
    ["/STAR", "favourite", null],
    ["/Block 42  ", "block", "42"],
    ["/chat 1001:1002", "chat", "1001:1002"],
    ["/id", "id", null],
  ])("%j runs %s with %j", (input, name, arg) => {
    const parsed = parseSlash(input);
    expect(parsed?.command.name).toBe(name);
    expect(parsed?.arg).toBe(arg);
  });

  it.each(["/unknown", "/fave 1 2", " /fave", "fave 123", "/", "hello /fave", "/fave-1"])("%j is sent as a message", (input) => {
    expect(parseSlash(input)).toBeNull();
  });

  it("offers the commands whose name or alias starts with what is typed", () => {
    expect(slashSuggestions("/st").map((c) => c.name)).toEqual(["favourite"]);
    expect(slashSuggestions("/").length).toBe(9);
    expect(slashSuggestions("/pin 1")).toEqual([]);
  });

  it.each([
    ["/fave", { conversationId: "1001:1002", partner: "1002" }, { kind: "profile", name: "favourite", profileId: "1002" }],
    ["/fave 77", { conversationId: null, partner: null }, { kind: "profile", name: "favourite", profileId: "77" }],
    ["/block", { conversationId: null, partner: null }, { kind: "error", key: "chat.slash_commands.errors.no_target" }],
    ["/open abc", { conversationId: "1001:1002", partner: "1002" }, { kind: "error", key: "chat.slash_commands.errors.no_target" }],
    ["/chat", { conversationId: null, partner: null }, { kind: "error", key: "chat.slash_commands.errors.no_chat_id" }],
    ["/mute", { conversationId: null, partner: null }, { kind: "error", key: "chat.slash_commands.errors.no_conversation" }],
    ["/pin", { conversationId: "group:5001", partner: null }, { kind: "conversation", name: "pin", conversationId: "group:5001", partner: null }],
  ] as const)("%s with %j plans %j", (input, open, plan) => {
    const parsed = parseSlash(input);
    expect(parsed).not.toBeNull();
    expect(planSlash(parsed!, { ...open })).toEqual(plan);
  });
});
