import { execFileSync } from "node:child_process";
import { mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { beforeAll, describe, expect, it } from "vitest";
import type { RunningApp } from "../support/app";
import { pickOnMap } from "../support/mapPicker";
import { appForSuite } from "../support/suite";
import { waitForScreen } from "../support/user";
import { accounts } from "../support/world";
import { useLocationInBerlin } from "../support/location";

// Cruising spots through the shipped app against the fake service's spots around Berlin,
// with the device a hundred metres from the nearest: a vote given and taken back, a
// check-in where the user is, and none a kilometre away.

let running: RunningApp;
let page: Page;

appForSuite(
  (started) => {
    running = started;
    page = started.page;
  },
  { account: accounts.alex },
);

const wait = { timeout: 20_000 };
const screen = () => page.locator('[data-screen="/spots"]');
const spot = (name: string) => screen().getByRole("list", { name: "Spots nearby" }).getByRole("button").filter({ hasText: name });
const sheet = (name: string) => page.getByRole("dialog", { name });

interface SpotsState {
  votes: { vote: string | null; geohash: string }[];
  suggestions: { name: string; category: string; description: string; lat: number; lon: number }[];
  checkIns: { spotId: string; anonymous: boolean; note: string | null }[];
  photos: { spotId: number; geohash: string; bytes: number }[];
  edits: { name: string; description: string; geohash: string }[];
}

let photo: string;
beforeAll(() => {
  photo = join(mkdtempSync(join(tmpdir(), "qarvo-spots-")), "clearing.jpg");
  execFileSync("ffmpeg", ["-v", "error", "-f", "lavfi", "-i", "testsrc=size=320x240", "-frames:v", "1", photo], { stdio: "pipe" });
});
const spotsState = async () => (await running.service.control({ op: "spots" })) as unknown as SpotsState;

async function openSpot(name: string) {
  await spot(name).click();
  await sheet(name).waitFor(wait);
  return sheet(name);
}

async function closeSheet(name: string) {
  await page.keyboard.press("Escape");
  await expect.poll(() => sheet(name).count(), wait).toBe(0);
}

describe("cruising spots", () => {
  it("lists the spots around the browse location, reached from the Now screen", async () => {
    await waitForScreen(page, "/");
    await useLocationInBerlin(running, wait);

    await page.getByRole("navigation").getByRole("button", { name: "Right Now", exact: true }).click();
    await waitForScreen(page, "/right-now");
    await page.getByRole("button", { name: "Cruising spots" }).click();
    await waitForScreen(page, "/spots");
    await spot("Tiergarten clearing").waitFor(wait);
    // The nearest first; the rejected spot and Cairo's are not listed.
    await expect.poll(() => screen().getByRole("list", { name: "Spots nearby" }).getByRole("button").first().textContent()).toContain("Tiergarten clearing");
    expect(await spot("Closed sauna").count()).toBe(0);
    expect(await spot("Nile garden").count()).toBe(0);
    const list = running.service.requests.filter((r) => r.startsWith("GET /api/v1/cruising/spots?")).at(-1);
    expect(new URL(list!.slice(4), "https://x").searchParams.get("geohash")).toBe("u33d");
  });

  it("votes for a spot and takes the vote back by voting the same again", async () => {
    const s = await openSpot("Old water tower");
    await s.getByText("Does this spot exist?").waitFor(wait);
    await s.getByRole("button", { name: "It exists" }).click();
    await expect.poll(() => page.getByText("Thanks for voting!").first().isVisible(), wait).toBe(true);
    await expect.poll(() => s.getByRole("button", { name: "It exists" }).getAttribute("aria-pressed"), wait).toBe("true");

    await s.getByRole("button", { name: "It exists" }).click();
    await expect.poll(() => s.getByRole("button", { name: "It exists" }).getAttribute("aria-pressed"), wait).toBe("false");
    const votes = (await spotsState()).votes;
    expect(votes.map((v) => v.vote)).toEqual(["confirm", null]);
    expect(votes[1]!.geohash).toMatch(/^u33d/);
    await closeSheet("Old water tower");
  });

  it("checks in at a spot within range, with the note cleaned", async () => {
    const s = await openSpot("Tiergarten clearing");
    await s.getByLabel("Note").fill("  blue   jacket  ");
    await s.getByRole("button", { name: "Check in here" }).click();
    await expect.poll(() => s.getByText(/^Until .+\. Leaving the spot ends your check-in automatically\.$/).isVisible(), wait).toBe(true);
    expect((await spotsState()).checkIns.at(-1)).toMatchObject({ spotId: "601", anonymous: false, note: "blue jacket" });
    await expect.poll(() => s.getByRole("button", { name: "Check out" }).isVisible()).toBe(true);
    // Anonymous people there can be asked for a chat.
    await s.getByRole("region", { name: "Here now" }).getByRole("button", { name: "Request chat" }).first().click();
    await expect.poll(() => s.getByRole("region", { name: "Here now" }).getByText("Requested").isVisible(), wait).toBe(true);
    // Who was here a while ago, the last to leave first; gone, they are asked for nothing.
    const recent = s.getByRole("region", { name: "Recently here" });
    expect(await recent.getByRole("listitem").allTextContents()).toEqual([
      expect.stringMatching(/^Anonymous.*Green cap$/),
      expect.stringMatching(/Off to the lake$/),
    ]);
    expect(await recent.getByRole("button").count()).toBe(0);
    await closeSheet("Tiergarten clearing");
  });

  it("offers no check-in a kilometre away, and the way there instead", async () => {
    const before = (await spotsState()).checkIns.length;
    const s = await openSpot("Spree riverside");
    await s.getByText("You're too far away. You can only check in within 300 m.").waitFor(wait);
    expect(await s.getByRole("button", { name: "Check in here" }).isDisabled()).toBe(true);
    await s.getByRole("button", { name: "I'm on my way" }).click();
    await page.getByRole("group", { name: "I'm on my way" }).getByRole("button", { name: "20 min", exact: true }).click();
    await expect.poll(() => s.getByRole("status").textContent(), wait).toMatch(/^Arrives /);
    expect((await spotsState()).checkIns.length).toBe(before);
    await closeSheet("Spree riverside");
  });

  it("adds a photo of a spot where the user is and removes it again, and edits the own suggestion", async () => {
    const s = await openSpot("Tiergarten clearing");
    await s.locator('input[type=file][aria-label="Add a photo"]').setInputFiles(photo);
    await expect.poll(() => s.getByRole("img", { name: "Tiergarten clearing" }).count(), wait).toBe(1);
    const upload = (await spotsState()).photos.at(-1);
    expect(upload).toMatchObject({ spotId: 601, geohash: expect.stringMatching(/^u33d/) });
    expect(upload!.bytes).toBeGreaterThan(0);

    await s.getByRole("button", { name: "Remove photo" }).click();
    await page.getByRole("alertdialog", { name: "Remove this spot's photo?" }).getByRole("button", { name: "Remove photo" }).click();
    await expect.poll(() => s.getByRole("img", { name: "Tiergarten clearing" }).count(), wait).toBe(0);
    await expect.poll(() => s.getByRole("button", { name: "Add a photo" }).isVisible(), wait).toBe(true);
    await closeSheet("Tiergarten clearing");

    const own = await openSpot("Alex's woods corner");
    await own.getByRole("button", { name: "Edit", exact: true }).click();
    const editor = page.getByRole("dialog", { name: "Edit spot" });
    await editor.getByLabel("Name").fill("  Alex's birch corner ");
    await editor.getByRole("button", { name: "Save" }).click();
    await expect.poll(() => page.getByText("Spot updated").first().isVisible(), wait).toBe(true);
    expect((await spotsState()).edits.at(-1)).toMatchObject({ name: "Alex's birch corner", description: "A woods spot near the centre." });
    expect((await spotsState()).edits.at(-1)!.geohash).toMatch(/^u33d[0-9b-hjkmnp-z]{8}$/);
    await expect.poll(() => sheet("Alex's birch corner").count(), wait).toBe(1);

    // Moved to a place picked on the map: the spot's new cell holds the picked point.
    const edits = (await spotsState()).edits.length;
    await sheet("Alex's birch corner").getByRole("button", { name: "Edit", exact: true }).click();
    await editor.getByRole("button", { name: "Choose on the map" }).click();
    const picker = page.getByRole("dialog", { name: "Where is the spot?" });
    const { lat, lon } = await pickOnMap(picker, { x: -100, y: -50 });
    await picker.getByRole("button", { name: "Use this location" }).click();
    await picker.waitFor({ state: "detached" });
    await editor.getByRole("button", { name: "Save" }).click();
    await expect.poll(async () => (await spotsState()).edits.length, wait).toBe(edits + 1);
    const { decodeGeohash } = await import("../../../ui/src/domain/location/geohash");
    const cell = decodeGeohash((await spotsState()).edits.at(-1)!.geohash);
    expect(Math.abs((cell.lat[0] + cell.lat[1]) / 2 - lat)).toBeLessThan(1e-4);
    expect(Math.abs((cell.lon[0] + cell.lon[1]) / 2 - lon)).toBeLessThan(1e-4);
  });

  it("checks in by itself at the confirmed spot the user stays at once automatic check-in is on", async () => {
    await page.keyboard.press("Escape");
    await running.service.control({ op: "spots", autoCheckInMinutes: 0 });
    const s = await openSpot("Tiergarten clearing");
    await s.getByRole("button", { name: "Check out" }).click();
    await expect.poll(() => s.getByRole("button", { name: "Check in here" }).isVisible(), wait).toBe(true);
    await closeSheet("Tiergarten clearing");
    // Back on the screen, it reads the stay minutes again.
    await page.getByRole("navigation").getByRole("button", { name: "Right Now", exact: true }).click();
    await waitForScreen(page, "/right-now");
    await page.getByRole("button", { name: "Cruising spots" }).click();
    await waitForScreen(page, "/spots");
    const before = (await spotsState()).checkIns.length;

    const auto = screen().getByRole("switch", { name: "Check in automatically" });
    await expect.poll(() => auto.isEnabled(), wait).toBe(true);
    await screen().getByText("After 0 minutes at a confirmed spot, you're checked in there by yourself (while the app is open).").waitFor(wait);
    await auto.click();
    await expect.poll(async () => (await spotsState()).checkIns.length, wait).toBe(before + 1);
    expect((await spotsState()).checkIns.at(-1)).toMatchObject({ spotId: "601", note: null });
    await expect.poll(() => spot("Tiergarten clearing").getByText("Checked in").isVisible(), wait).toBe(true);
    expect(running.service.requests.filter((r) => r === "PATCH /api/v1/me/settings").length).toBeGreaterThan(0);
    // Once checked in there, staying on does not check in again.
    expect((await spotsState()).checkIns.length).toBe(before + 1);
  });

  it("checks in automatically on other screens too: after a restart on the grid, without the spots screen opened", async () => {
    const s = await openSpot("Tiergarten clearing");
    await s.getByRole("button", { name: "Check out" }).click();
    await expect.poll(() => s.getByRole("button", { name: "Check in here" }).isVisible(), wait).toBe(true);
    await closeSheet("Tiergarten clearing");
    // Checked out by hand while still there: no second check-in for the same stay.
    const before = (await spotsState()).checkIns.length;

    await page.getByRole("navigation").getByRole("button", { name: "Browse", exact: true }).click();
    await waitForScreen(page, "/");
    await page.reload();
    await waitForScreen(page, "/");
    await expect.poll(async () => (await spotsState()).checkIns.length, wait).toBe(before + 1);
    expect((await spotsState()).checkIns.at(-1)).toMatchObject({ spotId: "601" });
    expect(await screen().count()).toBe(0);
  });

  it("suggests a spot at the place chosen on the map picker", async () => {
    await page.getByRole("navigation").getByRole("button", { name: "Right Now", exact: true }).click();
    await waitForScreen(page, "/right-now");
    await page.getByRole("button", { name: "Cruising spots" }).click();
    await waitForScreen(page, "/spots");
    await screen().getByRole("button", { name: "Suggest a spot" }).click();
    const form = page.getByRole("dialog", { name: "Suggest a spot" });
    await form.getByLabel("Name").fill("Birch meadow");
    await form.getByRole("combobox", { name: "Type" }).click();
    await page.getByRole("option", { name: "Park", exact: true }).click();

    await form.getByRole("button", { name: "Choose on the map" }).click();
    const picker = page.getByRole("dialog", { name: "Where is the spot?" });
    // A click on the map brings that place under the pin: below and right of the middle is
    // south and east of where the pin started.
    const { lat, lon, label, before } = await pickOnMap(picker, { x: 120, y: 60 });
    expect(lat).toBeLessThan(before.lat);
    expect(lon).toBeGreaterThan(before.lon);

    await picker.getByRole("button", { name: "Use this location" }).click();
    await picker.waitFor({ state: "detached" });
    await form.getByText(label, { exact: true }).first().waitFor(wait);
    await form.getByRole("button", { name: "Suggest a spot" }).click();
    await expect.poll(() => page.getByText("Thanks! Your suggestion is on the map and waiting for confirmation.").first().isVisible(), wait).toBe(true);
    const sent = (await spotsState()).suggestions.at(-1)!;
    expect(sent).toMatchObject({ name: "Birch meadow", category: "park" });
    expect([sent.lat.toFixed(4), sent.lon.toFixed(4)]).toEqual([lat.toFixed(4), lon.toFixed(4)]);
    await spot("Birch meadow").waitFor(wait);
  });
});
