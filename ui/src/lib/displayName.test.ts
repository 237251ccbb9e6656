import { describe, expect, it } from "vitest";
import { displayNameOr } from "./displayName";

describe("the name shown for a person", () => {
  it.each([
    ["the first name given", ["Sam", "Samuel"], "Sam"],
    ["a nickname before the display name", ["Lake guy", "Sam"], "Lake guy"],
    ["past blank and missing names", [null, "  ", undefined, "Sam"], "Sam"],
    ["the stand-in without any", [null, "", undefined], "Someone"],
    ["the stand-in with none at all", [], "Someone"],
  ] as const)("takes %s", (_case, names, shown) => {
    expect(displayNameOr("Someone", ...names)).toBe(shown);
  });
});
