// @vitest-environment jsdom
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { Geocoder, GeocoderHit } from "../location/geocoder";
import type { PlaceLabel } from "../location/rules";
import { MapPicker, type PickedPlace } from "./MapPicker";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

// Outside the app the map cannot load: the picker then works by its place search and its
// pin's start. Without the page's texts a text reads as its catalogue key.

let root: Root | null = null;
afterEach(() => {
  if (root) act(() => root!.unmount());
  root = null;
  document.body.innerHTML = "";
});

const start = { lat: 52.52, lon: 13.405 };
const kreuzberg: GeocoderHit = { lat: 52.4986, lon: 13.4033, label: "Kreuzberg, Berlin", city: "Berlin", cityDistrictLabel: "Berlin, Kreuzberg" };

function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (why: unknown) => void;
  const promise = new Promise<T>((res, rej) => ((resolve = res), (reject = rej)));
  return { promise, resolve, reject };
}

async function settle(ms = 0) {
  await act(async () => {
    await new Promise((r) => setTimeout(r, ms));
    for (let i = 0; i < 5; i++) await new Promise((r) => setTimeout(r, 0));
  });
}

async function openPicker(geocoder: Geocoder) {
  vi.spyOn(console, "warn").mockImplementation(() => {});
  const picked: PickedPlace[] = [];
  const container = document.createElement("div");
  document.body.append(container);
  root = createRoot(container);
  await act(async () =>
    root!.render(<MapPicker open onOpenChange={() => {}} title="Pick" confirmLabel="Use it" start={start} onPick={(p) => picked.push(p)} geocoder={geocoder} />),
  );
  await settle();
  return picked;
}

const place = () => document.querySelector("[data-testid=picked-place]")?.textContent;
const button = (name: string) => [...document.querySelectorAll("button")].find((b) => b.textContent?.trim() === name) as HTMLButtonElement;
const click = async (name: string) => {
  await act(async () => button(name).click());
  await settle();
};

describe("the map picker", () => {
  it("says the map failed and waits for the pin's name before it hands the place over", async () => {
    const naming = deferred<PlaceLabel>();
    const picked = await openPicker({ reverse: vi.fn(() => naming.promise), search: vi.fn() });
    expect(document.body.textContent).toContain("browse_location.map_picker_failed_to_load_on");
    expect(place()).toBe("browse_location.resolving_location_2");

    await click("Use it");
    expect(picked).toEqual([]);
    await act(async () => naming.resolve({ label: "Mitte, Berlin", city: "Berlin", cityDistrictLabel: "Berlin, Mitte" }));
    await settle();
    expect(picked).toEqual([{ ...start, label: "Mitte, Berlin" }]);
  });

  it("falls back to the coordinates when the pin's place has no name", async () => {
    const picked = await openPicker({ reverse: vi.fn(() => Promise.reject(new Error("offline"))), search: vi.fn() });
    expect(place()).toBe("browse_location.lat_lat_lon_lon");
    await click("Use it");
    expect(picked).toEqual([{ ...start, label: "browse_location.lat_lat_lon_lon" }]);
  });

  it("moves the pin to a place found by name, keeping that name", async () => {
    const search = vi.fn(() => Promise.resolve([kreuzberg]));
    const picked = await openPicker({ reverse: vi.fn(() => Promise.resolve({ label: "Mitte, Berlin", city: null, cityDistrictLabel: null })), search });
    const field = document.querySelector("input[type=search]") as HTMLInputElement;
    await act(async () => {
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!.call(field, "kreuz");
      field.dispatchEvent(new Event("input", { bubbles: true }));
    });
    // Asked once the query has stayed unchanged for a moment.
    await settle(600);
    expect(search).toHaveBeenCalledTimes(1);
    await click("Kreuzberg, Berlin");
    expect(place()).toBe("Kreuzberg, Berlin");
    await click("Use it");
    expect(picked).toEqual([{ lat: kreuzberg.lat, lon: kreuzberg.lon, label: "Kreuzberg, Berlin" }]);
  });
});
