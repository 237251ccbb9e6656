import { describe, expect, it } from "vitest";
import { gridEntries } from "../../kit";
import { adBeforeRow, adContent } from "./ads";

describe("ad rows", () => {
  it("stand before rows 3 and 10 of a 14-row grid (40 cards, 3 a row)", () => {
    const rows = Math.ceil(40 / 3);
    expect(rows).toBe(14);
    const inserts = gridEntries(rows, adBeforeRow).flatMap((e) => (e.kind === "insert" ? [e.row] : []));
    expect(inserts).toEqual([3, 10]);
    expect(gridEntries(18, adBeforeRow).filter((e) => e.kind === "insert").map((e) => e.row)).toEqual([3, 10, 17]);
  });

  it.each([
    [{ id: "1", kind: "network", frameUrl: "https://ads.example/f" }, { kind: "network", frameUrl: "https://ads.example/f" }],
    [{ id: "1", kind: "network", frameUrl: "javascript:alert(1)" }, null],
    [{ id: "1", kind: "image", imageUrl: "https://ads.example/i.png" }, { kind: "image", imageUrl: "https://ads.example/i.png" }],
    [{ id: "1", kind: "image" }, null],
    [null, null],
  ])("shows %j as %j", (ad, content) => {
    expect(adContent(ad)).toEqual(content);
  });
});
