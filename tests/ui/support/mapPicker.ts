import type { Locator } from "playwright-core";
import { expect } from "vitest";

export interface Picked {
  // The picked point, as the picker shows it (four decimals).
  lat: number;
  lon: number;
  // The place's name, or its coordinates when the geocoder has none.
  label: string;
  // Where the pin stood before the click.
  before: { lat: number; lon: number };
}

// Waits for the map picker `picker` (an open dialog) to draw its map and name the pin's
// place, clicks the map at `offset` from its middle (which brings that point under the
// pin) and waits for the new place to be named.
export async function pickOnMap(picker: Locator, offset: { x: number; y: number }): Promise<Picked> {
  await picker.locator('[data-map-state="ready"]').waitFor({ timeout: 60_000 });
  const place = picker.getByTestId("picked-place");
  const at = () => place.getAttribute("data-at");
  await expect.poll(at, { timeout: 30_000 }).toMatch(/^-?\d+\.\d{4},-?\d+\.\d{4}$/);
  const first = (await at())!;
  const map = picker.getByRole("region", { name: "Map to pick a place: the pin marks it" });
  const box = (await map.boundingBox())!;
  await map.click({ position: { x: box.width / 2 + offset.x, y: box.height / 2 + offset.y } });
  await expect.poll(async () => ((await at()) ?? first) !== first, { timeout: 30_000 }).toBe(true);
  const [lat, lon] = (await at())!.split(",").map(Number) as [number, number];
  const [lat0, lon0] = first.split(",").map(Number) as [number, number];
  return { lat, lon, label: (await place.textContent())!.trim(), before: { lat: lat0, lon: lon0 } };
}
