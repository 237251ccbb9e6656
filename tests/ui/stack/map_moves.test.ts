import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { openApp, type RunningApp } from "../support/app";
import { passOnboarding, signIn, waitForScreen } from "../support/user";
import { accounts } from "../support/world";
import { useLocationInBerlin } from "../support/location";

// How the browse map moves and what it shows on the user's word: recentering on the own
// spot, the layers sheet's choice, a card or cruising spot handed over by another screen,
// the explore pin dragged elsewhere with the heat and place names around it; and the own
// card's Now marker.

let running: RunningApp;
let page: Page;
const pageErrors: string[] = [];
const wait = { timeout: 20_000 };

const mapRegion = () => page.getByRole("region", { name: "Map of nearby profiles" });
const drawn = () => mapRegion().locator(".mp-marker, .mp-cluster").count();
const viewButton = (name: "Grid" | "Map") => page.getByRole("button", { name, exact: true });
const locationSheet = () => page.getByRole("dialog", { name: "Location", exact: true });
const query = (request: string) => new URL(request.slice(request.indexOf(" ") + 1), "https://x").searchParams;
const requests = (prefix: string) => running.service.requests.filter((r) => r.startsWith(prefix));
const exploreGeohashes = () =>
  requests("GET /api/v1/profiles/nearby")
    .map((r) => query(r).get("exploreGeohash"))
    .filter((g): g is string => !!g);

async function showMap() {
  await viewButton("Map").click();
  await page.locator('[data-map-state="ready"]').waitFor({ timeout: 60_000 });
}

// Whether the middle of an element lies inside the map's frame.
async function inView(locator: ReturnType<Page["locator"]>): Promise<boolean> {
  const region = (await mapRegion().boundingBox())!;
  const b = await locator.boundingBox();
  if (!b) return false;
  const x = b.x + b.width / 2,
    y = b.y + b.height / 2;
  return x >= region.x && x <= region.x + region.width && y >= region.y && y <= region.y + region.height;
}

async function dragMap(from: { x: number; y: number }, to: { x: number; y: number }) {
  await page.mouse.move(from.x, from.y);
  await page.mouse.down();
  await page.mouse.move(to.x, to.y, { steps: 12 });
  await page.mouse.up();
}

beforeAll(async () => {
  running = await openApp();
  page = running.page;
  page.on("pageerror", (error) => pageErrors.push(String(error)));
  page.on("console", (m) => {
    if (m.type() === "error" || m.type() === "warning") console.log(`[page ${m.type()}] ${m.text().slice(0, 600)}`);
  });
  await passOnboarding(page);
  await signIn(page, accounts.alex);
  await waitForScreen(page, "/");
  await useLocationInBerlin(running);
  await showMap();
  const onboarding = page.getByRole("dialog", { name: "How do you want to be seen?" });
  await onboarding.getByRole("button", { name: "Done" }).click();
  await onboarding.waitFor({ state: "detached" });
}, 180_000);

afterAll(async () => {
  await running?.close();
});

describe("browse map moves", () => {
  it("recenters on the own spot after the map was dragged away from it", async () => {
    // The own spot's circle is drawn whether or not its face is in a cluster.
    const ownSpot = mapRegion().locator(".mp-self-circle");
    await expect.poll(() => inView(ownSpot), wait).toBe(true);
    const region = (await mapRegion().boundingBox())!;
    for (let i = 0; i < 3 && (await inView(ownSpot)); i++)
      await dragMap({ x: region.x + region.width - 10, y: region.y + region.height - 10 }, { x: region.x + 10, y: region.y + 10 });
    await expect.poll(() => inView(ownSpot), wait).toBe(false);

    await page.getByRole("button", { name: "Recenter", exact: true }).click();
    await expect.poll(() => inView(ownSpot), wait).toBe(true);
    // Once more from where it stands: a flight of no length ends where it began.
    await page.getByRole("button", { name: "Recenter", exact: true }).click();
    await expect.poll(() => inView(ownSpot), wait).toBe(true);
    expect(await page.locator('[data-map-state="ready"]').count()).toBe(1);
    expect(pageErrors).toEqual([]);
  });

  it("hides the profiles with the layers sheet, and keeps the choice when the sheet and the map open again", async () => {
    await expect.poll(drawn, wait).toBeGreaterThan(0);
    const layers = page.getByRole("dialog", { name: "Layers" });
    const profilesLayer = layers.getByRole("switch", { name: "Profiles" });
    // The open sheet hides the map from the accessibility tree: markers are counted with it closed.
    const closeLayers = async () => {
      await page.keyboard.press("Escape");
      await layers.waitFor({ state: "detached" });
    };
    await page.getByRole("button", { name: "Layers", exact: true }).click();
    await expect.poll(() => profilesLayer.getAttribute("aria-checked")).toBe("true");
    await profilesLayer.click();
    await expect.poll(() => profilesLayer.getAttribute("aria-checked")).toBe("false");
    await closeLayers();
    await expect.poll(drawn, wait).toBe(0);
    const stored = await page.evaluate((id) => localStorage.getItem(`map-layers:browse:${id}`), accounts.alex.profileId);
    expect(JSON.parse(stored!)).toMatchObject({ profiles: false });

    // The grid and back: a new map, still without the profiles, the own spot drawn.
    await viewButton("Grid").click();
    await page.getByRole("list", { name: "Profiles nearby" }).waitFor();
    await showMap();
    await mapRegion().locator(".mp-self-circle").waitFor(wait);
    expect(await drawn()).toBe(0);
    await page.getByRole("button", { name: "Layers", exact: true }).click();
    await expect.poll(() => profilesLayer.getAttribute("aria-checked")).toBe("false");
    await profilesLayer.click();
    await expect.poll(() => profilesLayer.getAttribute("aria-checked")).toBe("true");
    await closeLayers();
    await expect.poll(drawn, wait).toBeGreaterThan(0);
  });

  it("explores a place with its heat and names around it, and a dragged pin explores where it is dropped", async () => {
    await viewButton("Grid").click();
    await page.getByRole("list", { name: "Profiles nearby" }).waitFor();
    await page.getByRole("button", { name: /^Change location/ }).click();
    await locationSheet().getByRole("tab", { name: "Explore" }).click();
    await locationSheet().getByRole("list", { name: "Places to explore" }).getByRole("button", { name: /Schöneberg, Berlin/ }).click();
    const chosen = locationSheet().getByRole("group", { name: "Chosen place" });
    await chosen.getByRole("button", { name: "Explore here" }).click();
    await locationSheet().waitFor({ state: "detached" });
    await page.getByText("Exploring Schöneberg, Berlin").waitFor(wait);
    await expect.poll(() => exploreGeohashes().length, wait).toBeGreaterThan(0);
    const first = exploreGeohashes().at(-1)!;
    // A map opened while exploring starts at the explore pin.
    await showMap();

    const pin = mapRegion().getByRole("img", { name: "Explore location: drag to move" });
    await expect.poll(() => inView(pin), wait).toBe(true);
    // From zoom 9 on the heat is asked around the viewport's centre rounded to 0.1°.
    await expect.poll(() => requests("GET /api/v1/profiles/heatmap?").length, wait).toBeGreaterThan(0);
    for (const asked of requests("GET /api/v1/profiles/heatmap?").map(query)) {
      expect(asked.get("spanDegrees")).toBe("0.25");
      for (const key of ["lat", "lon"]) expect(asked.get(key)).toMatch(/^-?\d+(\.\d)?$/);
      expect(Math.abs(Number(asked.get("lat")) - 52.5)).toBeLessThanOrEqual(0.3);
      expect(Math.abs(Number(asked.get("lon")) - 13.4)).toBeLessThanOrEqual(0.3);
    }
    // Close in, the neighbourhood is named and its city is not.
    await mapRegion().getByRole("button", { name: "Schöneberg, Berlin", exact: true }).waitFor(wait);
    expect(await mapRegion().getByRole("button", { name: "Berlin", exact: true }).count()).toBe(0);

    // The pin dragged down and to the right explores south-east of where it stood.
    const b = (await pin.boundingBox())!;
    const grip = { x: b.x + b.width / 2, y: b.y + b.height / 3 };
    await page.mouse.move(grip.x, grip.y);
    await page.mouse.down();
    await page.mouse.move(grip.x + 160, grip.y + 120, { steps: 16 });
    await page.mouse.up();
    await expect.poll(() => exploreGeohashes().at(-1), wait).not.toBe(first);
    const dropped = exploreGeohashes().at(-1)!;
    expect(dropped).toMatch(/^[0-9b-hjkmnp-z]{12}$/);
    const { geohashCentre } = await import("../../../ui/src/domain/location/geohash");
    const [before, after] = [geohashCentre(first), geohashCentre(dropped)];
    expect(after.lat).toBeLessThan(before.lat);
    expect(after.lon).toBeGreaterThan(before.lon);
    await page.getByText("Exploring Schöneberg, Berlin").waitFor({ state: "detached", ...wait });
    await expect.poll(() => page.getByText(/^Exploring /).count(), wait).toBe(1);

    await page.getByRole("button", { name: "Stop exploring" }).click();
    await pin.waitFor({ state: "detached" });
    expect(pageErrors).toEqual([]);
  }, 150_000);

  it("shows a card handed over by another screen, adding it when missing, and flies there", async () => {
    // Another screen navigates here with the card in the navigation state.
    await page.evaluate(() => {
      const card = { id: "990001", displayName: "Handed Over", mapPosition: { lat: 52.6, lon: 13.2 } };
      history.pushState({ usr: { mapFocus: card }, key: "focus", idx: ((history.state as { idx?: number } | null)?.idx ?? 0) + 1 }, "", "/");
      window.dispatchEvent(new PopStateEvent("popstate", { state: history.state }));
    });
    const handed = mapRegion().getByRole("button", { name: "Handed Over", exact: true });
    await handed.waitFor(wait);
    await expect.poll(() => inView(handed), wait).toBe(true);
    // Far from the own spot, at the zoom of a street.
    await expect.poll(() => inView(mapRegion().locator(".mp-self-circle")), wait).toBe(false);

    // Shown once: the map opened again starts at the own spot, without the handed card.
    await viewButton("Grid").click();
    await viewButton("Map").click();
    await expect.poll(() => inView(mapRegion().locator(".mp-self-circle")), wait).toBe(true);
    expect(await handed.count()).toBe(0);
    expect(pageErrors).toEqual([]);
  });

  it("shows a cruising spot handed over from the spots screen, and one the map's list lacks, flying to each", async () => {
    const ownSpot = mapRegion().locator(".mp-self-circle");
    await page.getByRole("navigation").getByRole("button", { name: "Right Now", exact: true }).click();
    await waitForScreen(page, "/right-now");
    await page.getByRole("button", { name: "Cruising spots" }).click();
    await waitForScreen(page, "/spots");
    await page.locator('[data-screen="/spots"]').getByRole("button", { name: /^Quiet rest area/ }).click();
    await page.getByRole("dialog", { name: "Quiet rest area" }).getByRole("button", { name: "Show on map" }).click();
    await waitForScreen(page, "/");
    await page.locator('[data-map-state="ready"]').waitFor({ timeout: 60_000 });
    const rest = mapRegion().getByRole("button", { name: "Quiet rest area, Confirmed", exact: true });
    await expect.poll(() => inView(rest), wait).toBe(true);
    // Some kilometres from the own spot, at the zoom of a street.
    await expect.poll(() => inView(ownSpot), wait).toBe(false);
    expect(await mapRegion().getAttribute("class")).toContain("mp-zoomed");

    // A spot the list around the map's centre does not hold is drawn all the same.
    await page.evaluate(() => {
      const spot = { id: "990002", name: "Handed clearing", category: "park", status: "approved", lat: 52.6, lon: 13.2 };
      history.pushState({ usr: { mapSpot: spot }, key: "spot", idx: ((history.state as { idx?: number } | null)?.idx ?? 0) + 1 }, "", "/");
      window.dispatchEvent(new PopStateEvent("popstate", { state: history.state }));
    });
    const handed = mapRegion().getByRole("button", { name: "Handed clearing, Confirmed", exact: true });
    await handed.waitFor(wait);
    await expect.poll(() => inView(handed), wait).toBe(true);
    await expect.poll(() => inView(rest), wait).toBe(false);
    expect(pageErrors).toEqual([]);
  });

  it("marks the own card with the running Now post", async () => {
    const ownCard = page.locator(`[data-profile="${accounts.alex.profileId}"]`);
    await viewButton("Grid").click();
    await ownCard.waitFor(wait);
    expect(await ownCard.getByRole("img", { name: "Right Now", exact: true }).count()).toBe(0);

    await page.getByRole("navigation").getByRole("button", { name: "Right Now", exact: true }).click();
    await waitForScreen(page, "/right-now");
    const screen = page.locator('[data-screen="/right-now"]');
    await screen.getByRole("button", { name: "New session" }).click();
    const dialog = page.getByRole("dialog", { name: "New session" });
    await dialog.getByLabel("What are you up for?").fill("Drinks by the canal");
    await dialog.getByRole("button", { name: "Start Now" }).click();
    await expect.poll(() => page.getByText("Session started!").first().isVisible(), wait).toBe(true);

    await page.getByRole("navigation").getByRole("button", { name: "Browse", exact: true }).click();
    await waitForScreen(page, "/");
    await ownCard.getByRole("img", { name: "Right Now", exact: true }).waitFor(wait);
  });
});
