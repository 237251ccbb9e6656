import { describe, expect, it } from "vitest";
import {
  archiveCategories,
  archivedFavorites,
  defaultExportName,
  emptyProgress,
  formatSize,
  groupBackups,
  nextProgress,
  progressFraction,
  type BackupProgress,
  type LocalBackup,
} from "./model";

const report = (table: string, tableIndex: number, tableCount: number, rowsDone: number, rowsTotal?: number | null): BackupProgress => ({
  table,
  tableIndex,
  tableCount,
  rowsDone,
  rowsTotal,
});

describe("progress", () => {
  it.each([
    ["no tables yet", report("messages", 0, 0, 5, 10), null],
    ["total unknown", report("messages", 1, 4, 5, undefined), null],
    ["half of the second of four", report("messages", 1, 4, 5, 10), 0.375],
    ["an empty table counts as finished", report("avatars", 3, 4, 0, 0), 1],
    ["more rows than announced stays within the table", report("messages", 0, 2, 30, 10), 0.5],
  ])("%s", (_, p, expected) => {
    expect(progressFraction(p)).toBe(expected);
  });

  it("closes each table once, most recent first, with its total or else its count", () => {
    const steps = [
      report("conversations", 0, 3, 1, 2),
      report("conversations", 0, 3, 2, 2),
      report("messages", 1, 3, 10, null),
      report("messages", 1, 3, 40, null),
      report("avatars", 2, 3, 0, 1),
    ];
    const state = steps.reduce(nextProgress, emptyProgress);
    expect(state.done).toEqual([
      { table: "messages", rows: 40 },
      { table: "conversations", rows: 2 },
    ]);
    expect(state.current?.table).toBe("avatars");
  });
});

describe("sizes and names", () => {
  it.each([
    [0, "0 B"],
    [1023, "1023 B"],
    [1024, "1.0 KB"],
    [1536, "1.5 KB"],
    [5 * 1024 ** 2, "5.0 MB"],
    [3 * 1024 ** 4, "3072.0 GB"],
  ])("%d bytes read %s", (bytes, text) => {
    expect(formatSize(bytes)).toBe(text);
  });

  it("names the default archive by the UTC date", () => {
    expect(defaultExportName(new Date("2026-03-01T23:30:00-05:00"))).toBe("qarvo-data-2026-03-02.zip");
  });
});

describe("what an archive offers", () => {
  it("lists known categories in the screens' order and unknown ones after them, once", () => {
    expect(archiveCategories(["settings", "ancient_stuff", "chat_messages", "ancient_stuff"])).toEqual([
      { id: "chat_messages", known: true },
      { id: "settings", known: true },
      { id: "ancient_stuff", known: false },
    ]);
  });
});

describe("local backups", () => {
  const backup = (owner: number, name: string): LocalBackup => ({
    path: `/d/${name}`,
    fileName: name,
    sizeBytes: 1,
    modifiedAt: 1,
    exportedAt: 0,
    ownerUserId: owner,
    categories: [],
    fromOtherApp: false,
  });

  it("puts the signed-in profile's group first and keeps the others in the order met", () => {
    const groups = groupBackups([backup(7, "a"), backup(1001, "b"), backup(9, "c"), backup(7, "d"), backup(1001, "e")], "1001");
    expect(groups.map((g) => [g.ownerUserId, g.mine, g.backups.map((b) => b.fileName)])).toEqual([
      ["1001", true, ["b", "e"]],
      ["7", false, ["a", "d"]],
      ["9", false, ["c"]],
    ]);
  });
});

describe("favourites in an archive", () => {
  it("carries notes and numbers only for favourites that have one, the other as an empty text", () => {
    expect(
      archivedFavorites([
        { profileId: "1", displayName: "A", note: "hi", phoneNumber: null },
        { profileId: "2", displayName: null, note: "  ", phoneNumber: "" },
        { profileId: "3", displayName: "C", note: null, phoneNumber: "+1" },
      ]),
    ).toEqual([
      { profileId: "1", displayName: "A", notes: "hi", phoneNumber: "" },
      { profileId: "2", displayName: null },
      { profileId: "3", displayName: "C", notes: "", phoneNumber: "+1" },
    ]);
  });
});
