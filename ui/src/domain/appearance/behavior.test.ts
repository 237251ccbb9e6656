import { describe, expect, it } from "vitest";
import { confirmationShown, doubleTapChoice, doubleTapOf, storedSkip, type DoubleTap } from "./behavior";
import { sexualHealthShown, timeFormatOf } from "./localKeys";

describe("the double-tap setting", () => {
  type Case = [string, DoubleTap, { doubleTapAction: "tap" | "chat"; doubleTapTapType: number | null }, object];
  it.each<Case>([
    ["chat while no tap type is set stores tap type 1", "chat", { doubleTapAction: "tap", doubleTapTapType: null }, { doubleTapAction: "chat", doubleTapTapType: 1 }],
    ["chat keeps the tap type already chosen", "chat", { doubleTapAction: "tap", doubleTapTapType: 2 }, { doubleTapAction: "chat", doubleTapTapType: 2 }],
    ["off clears only the tap type", "off", { doubleTapAction: "chat", doubleTapTapType: 2 }, { doubleTapTapType: null }],
    ["a tap option sets the action and the type", "tap-0", { doubleTapAction: "chat", doubleTapTapType: 2 }, { doubleTapAction: "tap", doubleTapTapType: 0 }],
  ])("%s", (_, choice, current, written) => {
    expect(doubleTapChoice(choice, current)).toEqual(written);
    // What was written reads back as the option chosen.
    expect(doubleTapOf({ ...current, ...written })).toBe(choice);
  });

  it("reads a missing tap type as off whatever the action", () => {
    expect(doubleTapOf({ doubleTapAction: "chat", doubleTapTapType: null })).toBe("off");
    expect(doubleTapOf({ doubleTapAction: "tap", doubleTapTapType: 1 })).toBe("tap-1");
  });
});

describe("stored switches", () => {
  it.each([
    [null, true],
    ["false", true],
    ["true", false],
  ])("a skip flag %s shows the confirmation: %s", (stored, shown) => {
    expect(confirmationShown(stored)).toBe(shown);
    expect(confirmationShown(storedSkip(shown))).toBe(shown);
  });

  it.each([
    [null, true],
    ["true", true],
    ["", true],
    ["false", false],
  ])("the sexual health section with %j stored is on: %s", (stored, on) => {
    expect(sexualHealthShown(stored)).toBe(on);
  });

  it.each([
    [null, "system"],
    ["12h", "12h"],
    ["24h", "24h"],
    ["24", "system"],
  ])("a time format %j reads as %s", (stored, format) => {
    expect(timeFormatOf(stored)).toBe(format);
  });
});
