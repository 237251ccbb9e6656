import { describe, expect, it } from "vitest";
import { cropRect, isEdited, mirrored, noPhotoEdit, turned, turnedSize, withInset, type PhotoEdit } from "./photoEdit";

const cut = { left: 0.1, top: 0.2, right: 0.3, bottom: 0.4 };
const edit = (over: Partial<PhotoEdit>): PhotoEdit => ({ ...noPhotoEdit, ...over });

describe("photo edits", () => {
  it("turns the cut with the picture: each side's cut moves to the side it turns to", () => {
    expect(turned(edit({ crop: cut }), true).crop).toEqual({ left: 0.4, top: 0.1, right: 0.2, bottom: 0.3 });
    expect(turned(edit({ crop: cut }), false).crop).toEqual({ left: 0.2, top: 0.3, right: 0.4, bottom: 0.1 });
  });

  it.each<[string, PhotoEdit, (e: PhotoEdit) => PhotoEdit, Partial<PhotoEdit>]>([
    ["four quarter turns come back", edit({ crop: cut }), (e) => turned(turned(turned(turned(e, true), true), true), true), { turn: 0, crop: cut }],
    ["a turn and its undoing", edit({ crop: cut }), (e) => turned(turned(e, true), false), { turn: 0, crop: cut }],
    ["a turn back from upright is three quarters", noPhotoEdit, (e) => turned(e, false), { turn: 270 }],
    // Mirrored side to side, then turned: seen, it is the turned picture mirrored top to bottom.
    ["a turn makes one mirror the other", edit({ mirrorX: true }), (e) => turned(e, true), { turn: 90, mirrorX: false, mirrorY: true }],
    ["both mirrors stay both", edit({ mirrorX: true, mirrorY: true }), (e) => turned(e, true), { turn: 90, mirrorX: true, mirrorY: true }],
    ["a side-to-side mirror swaps the left and right cuts", edit({ crop: cut }), (e) => mirrored(e, "x"), { mirrorX: true, crop: { ...cut, left: 0.3, right: 0.1 } }],
    ["a top-to-bottom mirror swaps the top and bottom cuts", edit({ crop: cut }), (e) => mirrored(e, "y"), { mirrorY: true, crop: { ...cut, top: 0.4, bottom: 0.2 } }],
    ["a cut leaves at least a tenth beside the opposite one", edit({ crop: cut }), (e) => withInset(e, "right", 0.95), { crop: { ...cut, right: 0.8 } }],
    ["a cut is never below nothing", edit({ crop: cut }), (e) => withInset(e, "top", -0.2), { crop: { ...cut, top: 0 } }],
  ])("%s", (_, from, step, expected) => {
    expect(step(from)).toMatchObject(expected);
  });

  it("keeps whole pixels of the turned picture, never none", () => {
    expect(turnedSize({ width: 4000, height: 3000 }, 90)).toEqual({ width: 3000, height: 4000 });
    expect(cropRect({ width: 3000, height: 4000 }, { left: 0.25, top: 0, right: 0, bottom: 0.5 })).toEqual({ x: 750, y: 0, width: 2250, height: 2000 });
    expect(cropRect({ width: 3, height: 3 }, { left: 0.45, top: 0.45, right: 0.45, bottom: 0.45 })).toMatchObject({ width: 1, height: 1 });
  });

  it("counts as unedited only when nothing was done", () => {
    expect(isEdited(noPhotoEdit)).toBe(false);
    expect(isEdited(turned(turned(noPhotoEdit, true), false))).toBe(false);
    expect(isEdited(mirrored(noPhotoEdit, "y"))).toBe(true);
    expect(isEdited(withInset(noPhotoEdit, "bottom", 0.01))).toBe(true);
  });
});
