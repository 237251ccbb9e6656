import { describe, expect, it } from "vitest";
import type { ChatApi } from "../api";
import type { InboxRow } from "../inboxModel";
import { changedSpan, samePaneProps, type ThreadPaneProps } from "./ThreadPane";

const api = {} as ChatApi;
const row: InboxRow = {
  id: "1001:1002",
  name: "Sam",
  participants: [{ profileId: "1002", displayName: "Sam" }] as InboxRow["participants"],
  lastActivityAt: 1,
  unreadCount: 0,
  lastMessage: null,
  muted: false,
  pinned: false,
  favorite: false,
  group: null,
};
const props = (change: Partial<InboxRow> = {}, rest: Partial<ThreadPaneProps> = {}): ThreadPaneProps => ({ api, me: "1001", row: { ...row, ...change }, ...rest });

describe("the open pane's props", () => {
  it.each<[string, ThreadPaneProps, boolean]>([
    ["a message frame's preview, time and unread count", props({ lastActivityAt: 2, unreadCount: 3, lastMessage: { messageId: "m", senderId: "1002", type: "Text", text: "hi" } }), true],
    ["a hide from the inbox", props({ hidden: true }), true],
    ["a mute", props({ muted: true }), false],
    ["a pin", props({ pinned: true }), false],
    ["a favourite", props({ favorite: true }), false],
    ["a rename", props({ name: "Sammy" }), false],
    ["new participants", props({ participants: [...row.participants] }), false],
    ["an archive", props({ archivedReason: "blocked" }), false],
    ["a search", props({}, { search: "lake" }), false],
  ])("%s: pane kept is %s", (_, next, kept) => {
    expect(samePaneProps(props(), next)).toBe(kept);
  });
});

describe("the span of a thread that changed", () => {
  const [a, b, c, d] = [{ id: "a" }, { id: "b" }, { id: "c" }, { id: "d" }];
  const x = { id: "b" };
  it.each<[string, object[], object[], object[]]>([
    ["the first list", [], [a, b], [a, b]],
    ["the same list again", [a, b, c], [a, b, c], []],
    ["a send at the bottom", [a, b], [a, b, c], [c]],
    ["an older page above", [c, d], [a, b, c, d], [a, b]],
    ["an echo replacing its placeholder", [a, b, c], [a, x, c], [x]],
    ["a message deleted", [a, b, c], [a, c], []],
    ["a message deleted and one come in", [a, b, c], [a, c, d], [c, d]],
    ["the same message twice in a row", [a, a], [a, a, a], [a]],
  ])("%s", (_, before, after, span) => {
    expect(changedSpan(before, after)).toEqual(span);
  });
});
