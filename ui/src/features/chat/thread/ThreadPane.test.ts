import { describe, expect, it } from "vitest";
import type { ChatApi } from "../api";
import type { InboxRow } from "../inboxModel";
import { samePaneProps, type ThreadPaneProps } from "./ThreadPane";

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
