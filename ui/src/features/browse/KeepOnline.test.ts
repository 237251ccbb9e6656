import { describe, expect, it } from "vitest";
import { keepOnlineAsks } from "./KeepOnline";

describe("keeping the user online away from the grid", () => {
  it.each([
    [false, "u33dc0", false, true],
    [true, "u33dc0", false, false],
    [false, null, false, false],
    [false, "", false, false],
    [false, "u33dc0", true, false],
  ])("on the grid %s, place %s, incognito %s: asks %s", (onGrid, geohash, incognito, asks) => {
    expect(keepOnlineAsks(onGrid, geohash, incognito)).toBe(asks);
  });
});
