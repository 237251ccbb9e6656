import { describe, expect, it } from "vitest";
import { ImagePreloader } from "./preload";

// A loader whose pictures arrive when the test says so.
function held() {
  const asked: string[] = [];
  const waiting: (() => void)[] = [];
  const load = (address: string) => {
    asked.push(address);
    return new Promise<void>((done) => waiting.push(done));
  };
  const arrive = async () => {
    waiting.shift()?.();
    await new Promise((r) => setTimeout(r, 0));
  };
  return { asked, load, arrive };
}

describe("the image preloader", () => {
  it("loads three at a time in order, each address once", async () => {
    const l = held();
    const preloader = new ImagePreloader(l.load, () => false, 400, 3);
    preloader.preload(["a", "b", "c", "d", "a"]);
    preloader.preload(["b", "e"]);
    expect(l.asked).toEqual(["a", "b", "c"]);
    await l.arrive();
    expect(l.asked).toEqual(["a", "b", "c", "d"]);
    for (let i = 0; i < 4; i++) await l.arrive();
    expect(l.asked).toEqual(["a", "b", "c", "d", "e"]);
  });

  it("stops at its limit of different pictures, and loads none while offline", async () => {
    const l = held();
    let offline = true;
    const preloader = new ImagePreloader(l.load, () => offline, 4, 10);
    preloader.preload(["a", "b"]);
    expect(l.asked).toEqual([]);
    offline = false;
    preloader.preload(["a", "b", "c", "d", "e", "f"]);
    expect(l.asked).toEqual(["a", "b", "c", "d"]);
  });
});
