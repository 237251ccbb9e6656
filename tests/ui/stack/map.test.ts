import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { openApp, type RunningApp } from "../support/app";
import { appUrl, passOnboarding, signIn, waitForScreen } from "../support/user";
import { accounts } from "../support/world";
import { useLocationInBerlin } from "../support/location";

// The browse screen's map through the shipped app: the basemap comes from the fake's
// tile host through the native side, the profiles near the device are markers and
// clusters, a marker opens its profile, the first visit asks how to be seen, the
// location privacy controls reach the service, and a basemap that fails says so.

let running: RunningApp;
let page: Page;

const count = (request: string) => running.service.requests.filter((r) => r === request).length;
const mapRegion = () => page.getByRole("region", { name: "Map of nearby profiles" });
const clusters = () => mapRegion().getByRole("button", { name: /^\d+ profiles? here$/ });
const onboarding = () => page.getByRole("dialog", { name: "How do you want to be seen?" });
const viewButton = (name: "Grid" | "Map") => page.getByRole("button", { name, exact: true });
const locationSheet = () => page.getByRole("dialog", { name: "Location", exact: true });
const chosenPlace = () => locationSheet().getByRole("group", { name: "Chosen place" });
const nearbyQueries = () =>
  running.service.requests.filter((r) => r.startsWith("GET /api/v1/profiles/nearby")).map((r) => new URL(r.slice(4), "https://x").searchParams);
const outside = (path: string) => running.service.requests.filter((r) => r.startsWith(`GET ${path}?`)).length;
const cairoCard = "Cairoer Strasse 12, Cairo, Mitte";

async function showMap() {
  await viewButton("Map").click();
  await page.locator('[data-map-state="ready"], [data-map-state="failed"]').waitFor({ timeout: 60_000 });
}

beforeAll(async () => {
  running = await openApp();
  page = running.page;
  await passOnboarding(page);
  await signIn(page, accounts.alex);
  await waitForScreen(page, "/");
  await useLocationInBerlin(running);
}, 180_000);

afterAll(async () => {
  await running?.close();
});

describe("browse map", () => {
  it("asks how to be seen on the first visit, then shows the basemap, clusters and the own spot", async () => {
    await showMap();
    expect(await page.locator("[data-map-state]").getAttribute("data-map-state")).toBe("ready");
    // The style came from the configured tile host, through the app.
    await expect.poll(() => running.service.requests.filter((r) => r.includes("-gl-style/style.json")), { timeout: 10_000 }).not.toEqual([]);

    await onboarding().waitFor();
    await onboarding().getByRole("switch", { name: "Show my distance" }).waitFor();
    const writes = count("PATCH /api/v1/me/settings");
    await onboarding().getByRole("button", { name: "Done" }).click();
    await onboarding().waitFor({ state: "detached" });
    await expect.poll(() => count("PATCH /api/v1/me/settings")).toBe(writes + 1);

    // Sixty profiles within a few kilometres gather into clusters at the start zoom.
    await clusters().first().waitFor();
    const label = await clusters().first().getAttribute("aria-label");
    expect(Number(label?.split(" ")[0])).toBeGreaterThan(1);
    // The own spot: its randomizer circle (300 m) is drawn whether or not the face is in a cluster.
    await expect.poll(async () => (await mapRegion().locator(".mp-self-circle").boundingBox())?.width ?? 0).toBeGreaterThan(10);
  });

  it("zooms into a cluster and opens the profile of a marker", async () => {
    const markers = mapRegion().locator(".mp-marker");
    for (let i = 0; i < 8 && (await markers.count()) === 0; i++) {
      // The map zooms to the cluster's members and then draws its markers anew, the cluster
      // split into smaller ones or into single faces: the clicked one goes.
      const cluster = await clusters().first().elementHandle();
      await cluster!.click();
      await page.waitForFunction((el) => !el.isConnected, cluster);
    }
    const marker = markers.first();
    await marker.waitFor();
    const name = (await marker.getAttribute("aria-label"))!;
    await mapRegion().getByRole("button", { name, exact: true }).first().click();
    await waitForScreen(page, "/profile");
    await page.getByRole("heading", { name: new RegExp(`^${name}`) }).first().waitFor();

    // Back on the browse screen the map is still the chosen view, and it asks no more.
    await page.goBack();
    await waitForScreen(page, "/");
    await page.locator('[data-map-state="ready"]').waitFor({ timeout: 60_000 });
    await clusters().first().waitFor();
    expect(await onboarding().count()).toBe(0);
  });

  it("writes the location privacy choices from the map's sheet", async () => {
    await page.getByRole("button", { name: "Location Preferences" }).click();
    const sheet = page.getByRole("dialog", { name: "Location Preferences" });
    const distance = sheet.getByRole("switch", { name: "Show my distance" });
    await expect.poll(() => distance.getAttribute("aria-checked")).toBe("true");
    const before = count("PATCH /api/v1/me/profile");
    await distance.click();
    await expect.poll(() => count("PATCH /api/v1/me/profile")).toBe(before + 1);
    await expect.poll(() => distance.getAttribute("aria-checked")).toBe("false");

    const onMap = sheet.getByRole("switch", { name: "Show Me on Map" });
    await onMap.click();
    const consent = page.getByRole("dialog", { name: "Shown on the map" });
    await consent.getByRole("button", { name: "Agree" }).click();
    await expect.poll(() => onMap.getAttribute("aria-checked")).toBe("true");
    expect(count("PUT /api/v1/me/legal")).toBeGreaterThan(0);
    await page.keyboard.press("Escape");
    await sheet.waitFor({ state: "detached" });
  });

  it("shows the cruising spots on their layers, and a spot's marker opens its sheet", async () => {
    const pin = (name: string) => mapRegion().getByRole("button", { name, exact: true });
    await pin("Tiergarten clearing, Confirmed").waitFor({ timeout: 30_000 });
    // People there: active; waiting for votes: unconfirmed; nobody around: inactive.
    expect(await pin("Tiergarten clearing, Confirmed").getAttribute("class")).toContain("mp-spot-spots");
    expect(await pin("Old water tower, Waiting for confirmation").getAttribute("class")).toContain("mp-spot-pendingSpots");
    expect(await pin("Quiet rest area, Confirmed").getAttribute("class")).toContain("mp-spot-inactiveSpots");
    const asked = running.service.requests.filter((r) => r.startsWith("GET /api/v1/cruising/spots?")).at(-1);
    expect(new URL(asked!.slice(4), "https://x").searchParams.get("geohash")).toBe("u33d");

    await pin("Tiergarten clearing, Confirmed").click();
    const sheet = page.getByRole("dialog", { name: "Tiergarten clearing" });
    await sheet.getByRole("button", { name: "Open in Maps" }).waitFor({ timeout: 20_000 });
    await page.keyboard.press("Escape");
    await sheet.waitFor({ state: "detached" });
  });

  it("explores a place found by name, shows its pin on the map, and stops", async () => {
    await page.getByRole("button", { name: /^Change location/ }).click();
    await locationSheet().getByRole("tab", { name: "Explore" }).click();
    // The service's places to explore, a neighbourhood named with its city.
    await locationSheet().getByRole("list", { name: "Places to explore" }).getByRole("button", { name: /Schöneberg, Berlin/ }).waitFor();

    // The search goes to the configured geocoder, through the app, once the typing pauses.
    const searches = outside("/search");
    await locationSheet().getByRole("searchbox", { name: "Search for a place" }).fill("Cai");
    const hit = locationSheet().getByRole("list", { name: "Places found" }).getByRole("button", { name: cairoCard });
    await hit.waitFor({ timeout: 20_000 });
    expect(outside("/search")).toBe(searches + 1);
    await hit.click();
    await chosenPlace().getByText(cairoCard).waitFor();
    await chosenPlace().getByRole("button", { name: "Explore here" }).click();
    await locationSheet().waitFor({ state: "detached" });
    await page.getByText(`Exploring ${cairoCard}`).waitFor();
    await expect.poll(() => nearbyQueries().some((q) => q.get("exploreGeohash")?.startsWith("stq") && !q.has("geohash")), { timeout: 20_000 }).toBe(true);

    // The pin stands on the map, where the map has flown.
    const pin = mapRegion().getByRole("img", { name: "Explore location: drag to move" });
    await pin.waitFor({ timeout: 20_000 });
    const region = (await mapRegion().boundingBox())!;
    await expect
      .poll(
        async () => {
          const b = await pin.boundingBox();
          return !!b && b.x >= region.x && b.x <= region.x + region.width && b.y >= region.y && b.y <= region.y + region.height;
        },
        { timeout: 20_000 },
      )
      .toBe(true);

    await page.getByRole("button", { name: "Stop exploring" }).click();
    await pin.waitFor({ state: "detached" });
    await page.getByText(`Exploring ${cairoCard}`).waitFor({ state: "detached" });
    // Back home the lists come from their caches; the location button names the browse location again.
    await expect.poll(() => page.getByRole("button", { name: /^Change location/ }).textContent()).not.toContain("Cairo");
  });

  it("saves a place, sets home and the visiting mode from the location sheet", async () => {
    await page.getByRole("button", { name: /^Change location/ }).click();
    // The pin starts where the grid browses.
    await chosenPlace().waitFor();
    await chosenPlace().getByRole("button", { name: "Save place" }).click();
    await chosenPlace().getByRole("textbox", { name: "Name" }).fill("Gym");
    await chosenPlace().getByRole("button", { name: "Save place" }).click();
    const saved = locationSheet().getByRole("list", { name: "Saved places" });
    await saved.getByRole("button", { name: "Gym" }).waitFor();
    await chosenPlace().getByRole("button", { name: "Remove saved place" }).waitFor();

    const writes = count("PATCH /api/v1/me/settings");
    await chosenPlace().getByRole("button", { name: "Set as home" }).click();
    await page.getByText("Home location updated").first().waitFor();
    expect(count("PATCH /api/v1/me/settings")).toBe(writes + 1);
    await saved.getByRole("button", { name: "Home", exact: true }).waitFor();

    await locationSheet().getByRole("combobox", { name: "Visiting mode" }).click();
    await page.getByRole("option", { name: "On", exact: true }).click();
    await expect.poll(() => count("PATCH /api/v1/me/settings")).toBe(writes + 2);
    await page.keyboard.press("Escape");
    await locationSheet().waitFor({ state: "detached" });

    // The saved place is in the profile's database: opened again, it is there, and goes.
    await page.getByRole("button", { name: /^Change location/ }).click();
    await saved.getByRole("button", { name: "Gym" }).click();
    await chosenPlace().getByText("Gym").waitFor();
    await chosenPlace().getByRole("button", { name: "Remove saved place" }).click();
    await saved.getByRole("button", { name: "Gym" }).waitFor({ state: "detached" });
    await page.keyboard.press("Escape");
    await locationSheet().waitFor({ state: "detached" });
  });

  it("says so when the basemap cannot load", async () => {
    await running.service.control({ op: "fail", path: "/gl/voyager-gl-style/style.json", status: 500 });
    await running.service.control({ op: "fail", path: "/gl/dark-matter-gl-style/style.json", status: 500 });
    await viewButton("Grid").click();
    await page.getByRole("list", { name: "Profiles nearby" }).waitFor();
    await showMap();
    await page.getByText("Map picker failed to load on this device. Use location search or current location.").waitFor();
    await running.service.control({ op: "clear" });
  });

  it("shows the Now posts on the dark map with their markers", async () => {
    await page.goto(appUrl("/right-now"));
    await waitForScreen(page, "/right-now");
    const darkStyles = () => count("GET /gl/dark-matter-gl-style/style.json");
    const before = darkStyles();
    await viewButton("Map").click();
    const nowMap = page.getByRole("region", { name: "Map of Now posts" });
    await page.locator('[data-screen="/right-now"] [data-map-state="ready"]').waitFor({ timeout: 60_000 });
    // Whatever the scheme, the Now map is the dark basemap.
    await expect.poll(darkStyles).toBeGreaterThan(before);
    await nowMap.getByRole("button").first().waitFor();
    // Each post's marker wears the ring of its session's time left, newer posts on top.
    const rings = nowMap.locator(".mp-now[data-ring]");
    await rings.first().waitFor();
    const drawn = await rings.evaluateAll((markers) =>
      markers.map((m) => ({
        state: m.getAttribute("data-ring"),
        share: Number(m.querySelector(".mp-ring-fill")?.getAttribute("stroke-dasharray")?.split(" ")[0]),
      })),
    );
    for (const ring of drawn) {
      expect(["fresh", "running", "low"]).toContain(ring.state);
      expect(ring.share).toBeGreaterThan(0);
      expect(ring.share).toBeLessThanOrEqual(100);
    }
    // "Coffee near the park" has run for 20 of its 120 minutes.
    expect(drawn.map((r) => r.state)).toContain("running");
    // Only the confirmed spots with people around are on the Now map.
    await nowMap.getByRole("button", { name: "Tiergarten clearing, Confirmed", exact: true }).waitFor({ timeout: 30_000 });
    expect(await nowMap.getByRole("button", { name: "Old water tower, Waiting for confirmation", exact: true }).count()).toBe(0);
    expect(await nowMap.getByRole("button", { name: "Quiet rest area, Confirmed", exact: true }).count()).toBe(0);
    await page.getByRole("button", { name: "List", exact: true }).click();
    await page.getByRole("list", { name: "Now posts" }).waitFor();
  });

  it("previews the question from the developer screen, on the account's real choice", async () => {
    await page.evaluate(() => {
      const record = JSON.parse(localStorage.getItem("app_preferences") ?? "{}") as Record<string, unknown>;
      localStorage.setItem("app_preferences", JSON.stringify({ ...record, developerMode: true }));
    });
    await page.goto(appUrl("/settings/developer"));
    const screen = page.locator('[data-screen="/settings/developer"]');
    await screen.waitFor();
    const writes = count("PATCH /api/v1/me/settings");
    await screen.getByRole("button", { name: "Map Onboarding", exact: true }).click();
    // Showing it resets the choice; Done writes it again.
    await onboarding().getByRole("switch", { name: "Show Me on Map" }).waitFor();
    await expect.poll(() => count("PATCH /api/v1/me/settings")).toBe(writes + 1);
    await onboarding().getByRole("button", { name: "Done" }).click();
    await onboarding().waitFor({ state: "detached" });
    await expect.poll(() => count("PATCH /api/v1/me/settings")).toBe(writes + 2);
    await screen.waitFor();
  });
});
