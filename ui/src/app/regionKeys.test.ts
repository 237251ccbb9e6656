import { describe, expect, it } from "vitest";
import { nextRegion } from "./regionKeys";

// Regions as the page lists them, screen first, each knowing what it holds.
function region(name: string, holds: string[] = []) {
  const held = (el: unknown) => (typeof el === "string" ? el : (el as { name: string }).name);
  return { name, contains: (el: unknown) => held(el) === name || holds.includes(held(el)) } as unknown as HTMLElement & { name: string };
}

describe("nextRegion", () => {
  const screen = region("main", ["list", "pane", "row", "composer", "header"]);
  const list = region("list", ["row"]);
  const pane = region("pane", ["composer"]);
  const nav = region("nav", ["tab"]);
  const regions = [screen, list, pane, nav];
  const next = (active: string | null, back = false) => (nextRegion(regions, active as unknown as Element, back) as unknown as { name: string } | null)?.name;

  it.each([
    [null, false, "main"],
    [null, true, "nav"],
    ["header", false, "list"],
    ["row", false, "pane"],
    ["composer", false, "nav"],
    ["tab", false, "main"],
    ["composer", true, "list"],
    ["row", true, "main"],
    ["header", true, "nav"],
  ])("from %s (back %s) goes to %s", (active, back, to) => {
    expect(next(active, back)).toBe(to);
  });

  it("has nowhere to go on a page without regions", () => {
    expect(nextRegion([], null, false)).toBeNull();
  });
});
