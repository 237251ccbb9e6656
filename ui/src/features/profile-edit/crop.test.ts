import { describe, expect, it } from "vitest";
import { centredSquare, fitRect, keyedRect, resizeRect, scaleRect, thumbnailBox, type Rect } from "./crop";

const landscape = { width: 640, height: 480 };

describe("crop frames", () => {
  it("default to the largest centred square, sent as bottom, left, right, top", () => {
    expect(thumbnailBox(centredSquare(landscape))).toBe("480,80,560,0");
    expect(thumbnailBox(centredSquare({ width: 300, height: 501 }))).toBe("400,0,300,100");
  });

  it.each<[string, Rect, Rect]>([
    ["past the left edge", { x: -50, y: 10, width: 100, height: 100 }, { x: 0, y: 10, width: 100, height: 100 }],
    ["past the far corner", { x: 600, y: 450, width: 100, height: 100 }, { x: 540, y: 380, width: 100, height: 100 }],
    ["larger than the picture", { x: 10, y: 10, width: 900, height: 900 }, { x: 0, y: 0, width: 640, height: 480 }],
    ["smaller than the least side", { x: 10, y: 10, width: 3, height: 3 }, { x: 10, y: 10, width: 32, height: 32 }],
    ["fractions", { x: 10.4, y: 10.6, width: 99.5, height: 100.2 }, { x: 10, y: 11, width: 100, height: 100 }],
  ])("stay inside the picture in whole pixels: %s", (_case, rect, fitted) => {
    expect(fitRect(rect, landscape)).toEqual(fitted);
  });

  it("move with the arrow keys, further with Shift, and stop at the edges", () => {
    const square = centredSquare(landscape);
    expect(keyedRect("ArrowLeft", false, square, landscape, true)).toMatchObject({ x: 75, y: 0 });
    expect(keyedRect("ArrowLeft", true, square, landscape, true)).toMatchObject({ x: 30 });
    expect(keyedRect("ArrowUp", false, square, landscape, true)).toMatchObject({ y: 0 });
    let rect = square;
    for (let i = 0; i < 10; i++) rect = keyedRect("ArrowRight", true, rect, landscape, true)!;
    expect(rect).toEqual({ x: 160, y: 0, width: 480, height: 480 });
    expect(keyedRect("Enter", false, square, landscape, true)).toBeNull();
  });

  it("resize about their centre, a square staying square and within the shorter side", () => {
    const square = centredSquare(landscape);
    expect(keyedRect("-", false, square, landscape, true)).toEqual({ x: 85, y: 5, width: 470, height: 470 });
    expect(keyedRect("+", false, square, landscape, true)).toEqual(square);
    expect(resizeRect(square, 480, 200, landscape, true)).toEqual({ x: 220, y: 140, width: 200, height: 200 });
    expect(resizeRect({ x: 0, y: 0, width: 640, height: 480 }, 320, 480, landscape, false)).toEqual({ x: 160, y: 0, width: 320, height: 480 });
  });

  it("carry over to the picture as it is sent when that was scaled", () => {
    expect(scaleRect({ x: 100, y: 50, width: 200, height: 200 }, { width: 800, height: 600 }, { width: 400, height: 300 })).toEqual({
      x: 50,
      y: 25,
      width: 100,
      height: 100,
    });
    const same = { x: 1, y: 2, width: 3, height: 4 };
    expect(scaleRect(same, landscape, landscape)).toBe(same);
  });
});
