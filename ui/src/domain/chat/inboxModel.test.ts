import { describe, expect, it } from "vitest";
import {
  activityRange,
  applyLiveMessage,
  composeRows,
  defaultFilters,
  LocalHidden,
  mergeFirstPage,
  mergeLocalRows,
  mergePage,
  moveRow,
  previewKey,
  readFilters,
  sortRows,
  type InboxFilters,
  type InboxRow,
} from "./inboxModel";

const row = (id: string, at: number, extra: Partial<InboxRow> = {}): InboxRow => ({
  id,
  name: id,
  participants: [{ profileId: "1" }, { profileId: id.split(":")[1] ?? "9" }],
  lastActivityAt: at,
  unreadCount: 0,
  lastMessage: { messageId: `m-${id}`, senderId: "2", type: "Text", text: "hi" },
  muted: false,
  pinned: false,
  favorite: false,
  group: null,
  ...extra,
});

const f = (change: Partial<InboxFilters> = {}): InboxFilters => ({ ...defaultFilters, ...change });
const ids = (rows: InboxRow[]) => rows.map((r) => r.id);

describe("the inbox list", () => {
  const active = [row("1:2", 10), row("1:3", 30, { pinned: true }), row("1:4", 20, { hidden: true, unreadCount: 2 })];
  const archived = [row("1:5", 40, { archivedReason: "ws_delete" })];

  it.each([
    ["all", f(), ["1:3", "1:5", "1:2"]],
    ["hide", f({ archivedFilter: "hide" }), ["1:3", "1:2"]],
    ["only", f({ archivedFilter: "only" }), ["1:5"]],
    ["only, with a filter the service applies", f({ archivedFilter: "only", onlineNowOnly: true }), []],
    ["all, with a filter the service applies", f({ ageMin: "30" }), ["1:3", "1:2"]],
    ["hidden only", f({ hiddenFilter: "only" }), ["1:4"]],
    ["hidden and unread", f({ hiddenFilter: "all", unreadOnly: true }), ["1:4"]],
    ["pinned hidden away", f({ pinnedFilter: "hide", archivedFilter: "hide" }), ["1:2"]],
  ])("archived %s", (_, filters, expected) => {
    expect(ids(composeRows(active, archived, [], filters, "1"))).toEqual(expected);
  });

  it("orders pinned first, then newest, keeping the first of a repeated id", () => {
    expect(ids(sortRows([row("a", 1), row("b", 5), row("a", 9), row("c", 2, { pinned: true })]))).toEqual(["c", "b", "a"]);
  });

  it("never shows unread messages for the open conversation, and keeps rows page 1 lacks", () => {
    const merged = mergeFirstPage([row("1:9", 5)], [row("1:2", 10, { unreadCount: 3 }), row("1:3", 1)], "1:2");
    expect(merged.map((r) => [r.id, r.unreadCount])).toEqual([
      ["1:2", 0],
      ["1:9", 0],
      ["1:3", 0],
    ]);
  });

  it("raises a row for a live message, unhides it, and counts only others' messages outside the open chat", () => {
    const list = [row("1:2", 10), row("1:3", 20, { hidden: true })];
    const message = (senderId: string) => ({ id: "n", conversationId: "1:2", senderId, type: "Text", body: { text: "new" }, sentAt: 30 });
    const theirs = applyLiveMessage(list, message("2"), "1", null)!;
    expect(theirs.map((r) => [r.id, r.unreadCount])).toEqual([
      ["1:2", 1],
      ["1:3", 0],
    ]);
    expect(theirs[0].lastMessage?.text).toBe("new");
    expect(applyLiveMessage(list, message("1"), "1", null)![0].unreadCount).toBe(0);
    expect(applyLiveMessage(list, message("2"), "1", "1:2")![0].unreadCount).toBe(0);
    const hidden = applyLiveMessage(list, { ...message("2"), conversationId: "1:3" }, "1", null)!;
    expect(hidden[0]).toMatchObject({ id: "1:3", hidden: false });
    expect(applyLiveMessage(list, { ...message("2"), conversationId: "1:7" }, "1", null)).toBeNull();
  });

  it.each([
    ["to the top below the pinned", 2, 50, ["p", "c", "a", "b", "d"]],
    ["down, behind a row of the same time", 0, 3, ["p", "b", "c", "d", "a"]],
    ["to the end", 1, 0, ["p", "a", "c", "d", "b"]],
    ["nowhere", 2, 8, ["p", "a", "b", "c", "d"]],
  ])("moves one row %s and keeps the others' order", (_, from, at, expected) => {
    const list = [row("p", 1, { pinned: true }), row("a", 10), row("b", 9), row("c", 8), row("d", 3)];
    const moved = moveRow(list, from + 1, { ...list[from + 1], lastActivityAt: at });
    expect(ids(moved)).toEqual(expected);
    expect(ids(moved)).toEqual(ids(sortRows(moved)));
  });

  it("merges a later page by id and re-sorts, and lets a stored row in only where it is newer", () => {
    const shown = [row("1:2", 10), row("1:3", 5, { unreadCount: 2 })];
    expect(mergePage(shown, [row("1:3", 20, { unreadCount: 4 }), row("1:4", 1)], "1:3").map((r) => [r.id, r.unreadCount])).toEqual([
      ["1:3", 0],
      ["1:2", 0],
      ["1:4", 0],
    ]);
    const local = [row("1:2", 8, { name: "older" }), row("1:3", 30, { name: "newer" }), row("1:5", 7)];
    expect(mergeLocalRows(shown, local, null).map((r) => [r.id, r.name])).toEqual([
      ["1:3", "newer"],
      ["1:2", "1:2"],
      ["1:5", "1:5"],
    ]);
    expect(mergeLocalRows(shown, [row("1:2", 1)], null)).toBe(shown);
  });

  it("swaps a date range given the wrong way round and ends it at the next local midnight", () => {
    const { from, before } = activityRange({ activeFrom: "2026-03-10", activeTo: "2026-03-08" });
    expect(from).toBe(new Date(2026, 2, 8).getTime());
    expect(before).toBe(new Date(2026, 2, 11).getTime());
    const inRange = composeRows([row("1:2", new Date(2026, 2, 10, 23).getTime()), row("1:3", 0)], [], [], f({ activeFrom: "2026-03-08", activeTo: "2026-03-10" }), "1");
    expect(ids(inRange)).toEqual(["1:2"]);
  });

  it("falls back to the default field by field for stored filters of the wrong type", () => {
    expect(readFilters({ unreadOnly: "yes", archivedFilter: "only", positions: [1, "x"], ageMin: "20" })).toEqual(
      f({ archivedFilter: "only", ageMin: "20" }),
    );
  });

  it.each([
    [null, { key: "chat.no_messages_yet" }],
    [{ type: "Text", text: "hey" }, { text: "hey" }],
    [{ type: "Image", text: "" }, { key: "chat.preview.sent_image" }],
    [{ type: "SystemGroupLeft" }, { key: "chat.you_left_the_group" }],
    [{ type: "Mystery" }, { key: "chat.preview.sent_message" }],
  ])("describes %j", (preview, expected) => {
    expect(previewKey(preview)).toEqual(expected);
  });
});

describe("hides made since the stored flags were read", () => {
  // Steps: "r:<id>:<0|1>" records a hide or unhide, "s" starts a read of the flags, "d" ends it.
  // The page's rows carry the flags as last read: y hidden, x not.
  it.each([
    ["a hide since the read shows on a later page", ["r:x:1"], { x: true, y: true }],
    ["an unhide since the read shows on a later page", ["r:y:0"], { x: false, y: false }],
    ["the newest of two changes wins", ["r:x:1", "r:x:0"], { x: false, y: true }],
    ["a read begun after the change hands the row back to the flags", ["r:x:1", "s", "d"], { x: false, y: true }],
    ["a read already under way when the change came does not drop it", ["s", "r:x:1", "d"], { x: true, y: true }],
  ])("%s", (_, steps, expected) => {
    const local = new LocalHidden();
    let mark = -1;
    for (const step of steps) {
      const [kind, id, hidden] = step.split(":");
      if (kind === "r") local.record(id, hidden === "1");
      else if (kind === "s") mark = local.readStarts();
      else local.readDone(mark);
    }
    const page = [row("x", 1, { hidden: false }), row("y", 2, { hidden: true })];
    expect(Object.fromEntries(page.map((r) => [r.id, local.apply(r).hidden]))).toEqual(expected);
  });
});
