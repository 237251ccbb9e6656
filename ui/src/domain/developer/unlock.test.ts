import { describe, expect, it } from "vitest";
import { unlocksDeveloperMode } from "./unlock";

describe("the developer-mode gesture", () => {
  it.each([
    [4000, 2, true],
    ["4002", 2, true],
    ["4000", 1, false],
    ["4000", 0, false],
    ["4003", 2, false],
    ["", 2, false],
  ])("a tap to %j of type %i unlocks: %s", async (profileId, tapType, expected) => {
    await expect(unlocksDeveloperMode(profileId, tapType)).resolves.toBe(expected);
  });
});
