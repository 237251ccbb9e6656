import { describe, expect, it } from "vitest";
import { changeRange, toChangeList } from "./changes";
import { bundleCommitOf } from "../../domain/updates/rules";

describe("when a change list is offered", () => {
  it.each([
    // from, to, the range asked for
    ["abc1234", "def5678", { from: "abc1234", to: "def5678" }],
    ["ABC1234", "def5678abcdef", { from: "abc1234", to: "def5678abcdef" }],
    ["abc1234", "abc1234ffee", null], // one names the other: the same build
    ["abc1234ffee", "abc1234", null],
    ["abc1234", "abc1234", null],
    [null, "def5678", null],
    ["abc1234", undefined, null],
    ["development", "def5678", null], // a preview's name, no commit
    ["abc12", "def5678", null], // too short to be an id
  ] as const)("%s → %s: %j", (from, to, range) => {
    expect(changeRange(from, to)).toEqual(range);
  });
});

describe("the code host's compare answer", () => {
  it("keeps each commit's first line, its author's login before the name, and marks merges", () => {
    const list = toChangeList({
      total_commits: 3,
      commits: [
        { sha: "a1", commit: { message: "Fix the grid\n\nLonger text", author: { name: "Ann Example", date: "2026-12-01T10:00:00Z" } }, author: { login: "ann" }, parents: [{ sha: "p" }] },
        { sha: "b2", commit: { message: "Merge branch 'x'", author: { name: "Bo" } }, author: null, parents: [{ sha: "p" }, { sha: "q" }] },
        { commit: { message: "no sha, left out" } },
      ],
    });
    expect(list.changes).toEqual([
      { sha: "a1", title: "Fix the grid", author: "ann", date: "2026-12-01T10:00:00Z", merge: false },
      { sha: "b2", title: "Merge branch 'x'", author: "Bo", date: null, merge: true },
    ]);
    expect(list.total).toBe(3);
  });

  it("counts at least what it lists, and refuses an answer without commits", () => {
    expect(toChangeList({ commits: [{ sha: "a1", commit: { message: "x" } }] }).total).toBe(1);
    expect(() => toChangeList({ message: "Not Found" })).toThrow("Compare: unexpected response");
  });
});

describe("a bundle's own commit", () => {
  it.each([
    ["2.1.0-ota.3f9c2ab.1765843200", "3f9c2ab"],
    ["2.1.0-ota.main.3F9C2AB.1765843200", "3f9c2ab"],
    ["2.1.0-ota.stack.1765843200", null],
    ["2.1.0", null],
    [null, null],
  ] as const)("%s: %s", (version, commit) => {
    expect(bundleCommitOf(version)).toBe(commit);
  });
});
