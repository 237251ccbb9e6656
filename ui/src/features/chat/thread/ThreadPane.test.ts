import { describe, expect, it } from "vitest";
import type { ChatApi } from "../../../domain/chat/api";
import type { InboxRow } from "../../../domain/chat/inboxModel";
import type { ThreadMessage } from "../../../domain/chat/messages";
import { samePaneProps, type ThreadPaneProps } from "./ThreadPane";
import { arrivedMessage } from "./ThreadMessages";
import { changedSpan, layOut, type KnownItem } from "./threadLayout";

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

describe("laying a thread out again from its previous layout", () => {
  const day = (n: number, hour = 9) => new Date(2026, 2, n, hour).getTime();
  const message = (id: string, sentAt: number, clientId?: string): ThreadMessage => ({
    id,
    conversationId: "1001:1002",
    senderId: "1001",
    sentAt,
    editedAt: null,
    unsent: false,
    type: "Text",
    body: { text: id },
    reactions: [],
    replyTo: null,
    clientId,
  });
  const labelOf = (at: number) => `day ${new Date(at).getDate()}`;
  const a = message("a", day(1));
  const b = message("b", day(1, 10));
  const c = message("c", day(2));
  const d = message("d", day(2, 11));
  const pending = message("local:1", day(2, 12), "k1");
  const echo = message("m9", day(2, 12), "k1");
  const late = message("e", day(3));
  it.each<[string, ThreadMessage[], ThreadMessage[]]>([
    ["a send the same day", [a, b, c], [a, b, c, d]],
    ["a send on a new day", [a, b, c, d], [a, b, c, d, late]],
    ["an echo replacing its placeholder", [a, b, c, d, pending], [a, b, c, d, echo]],
    ["an older page above", [c, d], [a, b, c, d]],
    ["the last message of a day deleted", [a, b, c, d], [a, c, d]],
    ["the first message of a day deleted", [a, b, c, d, late], [a, b, d, late]],
    ["a message deleted and one come in", [a, b, c], [a, c, late]],
    ["everything gone", [a, b], []],
    ["the same thread again", [a, b, c], [a, b, c]],
  ])("%s: the rows a fresh layout gives", (_, before, after) => {
    const known = new WeakMap<ThreadMessage, KnownItem>();
    const previous = layOut(before, known, labelOf);
    const again = layOut(after, known, labelOf, previous);
    const fresh = layOut(after, new WeakMap(), labelOf);
    expect(again.items.map((i) => [i.key, i.kind === "day" ? i.label : i.message.id])).toEqual(fresh.items.map((i) => [i.key, i.kind === "day" ? i.label : i.message.id]));
    expect(again.rowOf).toEqual(fresh.rowOf);
    expect(again.dayOf).toEqual(fresh.dayOf);
    // Messages kept from before keep their items, so their rows are not drawn again.
    for (const m of after.filter((x) => before.includes(x))) expect(again.items[again.rowOf[after.indexOf(m)]]).toBe(previous.items[previous.rowOf[before.indexOf(m)]]);
  });

  it("keys an echo's row as its placeholder's, and hands back the same layout for the same thread", () => {
    const known = new WeakMap<ThreadMessage, KnownItem>();
    const sent = layOut([a, pending], known, labelOf);
    expect(layOut([a, pending], known, labelOf, sent)).toBe(sent);
    expect(layOut([a, echo], known, labelOf, sent).items.at(-1)?.key).toBe(sent.items.at(-1)?.key);
  });
});

describe("the message read out on arrival", () => {
  const m = (id: string, senderId: string) => ({ id, senderId }) as ThreadMessage;
  const shown = [m("1", "1002"), m("2", "1001")];
  it.each([
    ["nothing new", shown, "2", null],
    ["a message from the peer after the newest seen", [...shown, m("3", "1002"), m("4", "1002")], "2", "4"],
    ["my own message and its placeholder are not news", [...shown, m("local:9", "1001"), m("5", "1001")], "2", null],
    ["the peer's answer after my message", [...shown, m("5", "1001"), m("6", "1002")], "2", "6"],
    ["older pages put above change nothing", [m("0", "1002"), ...shown], "2", null],
    ["a list the seen message left is not read", [m("7", "1002")], "2", null],
    ["a first message in an empty conversation", [m("8", "1002")], null, "8"],
  ] as const)("%s", (_, messages, seen, expected) => {
    expect(arrivedMessage(messages, "1001", seen)?.id ?? null).toBe(expected);
  });
});
