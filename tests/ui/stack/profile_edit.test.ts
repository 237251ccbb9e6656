import type { Page } from "playwright-core";
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterEach, describe, expect, it } from "vitest";
import { musicClientSecret, type RunningApp } from "../support/app";
import { artefactDir } from "../support/browser";
import { pickOnMap } from "../support/mapPicker";
import { appForSuite } from "../support/suite";
import { appUrl } from "../support/user";
import { accounts } from "../support/world";

// The own profile's editor and the set-up wizard through the shipped app, signed in as
// Alex: only what was changed is sent, a name refused for banned terms stays marked, the
// limits hold, songs and photo slots are saved, an upload's review is told, and the
// wizard shows for a profile not set up and marks it done.

let running: RunningApp;
let page: Page;
// Read again at each restart, so a case can start the app with other settings.
const suiteEnv: Record<string, string> = { QARVO_TEST_FAKE_MEDIA_DEVICES: "1" };

appForSuite(
  (started) => {
    running = started;
    page = started.page;
  },
  // The stand-in camera, for photos taken in the app.
  { account: accounts.alex, env: suiteEnv },
);

afterEach(async (ctx) => {
  if (ctx.task.result?.state === "fail")
    await page.screenshot({ path: join(artefactDir(), `stack-profile-edit-${ctx.task.name.slice(0, 40)}.png`) }).catch(() => {});
});

const editor = () => page.locator('[data-screen="/settings/profile-editor"]');
const saveButton = () => editor().getByRole("button", { name: "Save changes" });

// The own profile view, where the editor runs, hides the navigation bar: the settings are reached by address.
async function openEditor() {
  await page.goto(appUrl("/settings"));
  await page.locator('[data-screen="/settings"]').waitFor();
  await page.getByRole("link", { name: "Edit Profile" }).click();
  await editor().getByLabel("Display name").waitFor();
}

// The developer screens, shown from the next page load on.
async function turnOnDeveloperMode() {
  await page.evaluate(() => {
    const record = JSON.parse(localStorage.getItem("app_preferences") ?? "{}") as Record<string, unknown>;
    localStorage.setItem("app_preferences", JSON.stringify({ ...record, developerMode: true }));
  });
}

// Every call the developers' API inspector holds, as its JSON export writes them. The log
// lives in the page's memory, so the inspector is reached without loading the page again.
async function exportInspectorTrace(): Promise<string> {
  await page.evaluate(() => {
    history.pushState({}, "", "/settings/developer");
    dispatchEvent(new PopStateEvent("popstate"));
  });
  await page.locator('[data-screen="/settings/developer"]').waitFor();
  await page.getByRole("link", { name: /API Inspector/ }).click();
  const screen = page.locator('[data-screen="/settings/api-inspector"]');
  await screen.getByRole("button", { name: "Export as JSON" }).click();
  const toast = page.getByText(/^Saved to Downloads\/Qarvo\/qarvo-api-trace-.*\.json$/);
  await toast.waitFor();
  const file = /qarvo-api-trace-[0-9T-]+\.json/.exec((await toast.textContent()) ?? "")![0];
  return readFileSync(join(running.app.base, "Downloads/Qarvo", file), "utf8");
}

async function patches(): Promise<unknown[]> {
  const answer = await running.service.control({ op: "profile-patches", clear: true });
  return answer.patches as unknown[];
}

async function choose(label: string, option: string) {
  await editor().getByRole("combobox", { name: label }).click();
  await page.getByRole("option", { name: option, exact: true }).click();
}

describe("the profile editor", () => {
  it("sends only the fields that changed", async () => {
    await openEditor();
    await expect.poll(() => editor().getByLabel("Display name").inputValue()).toBe("Alex");
    // Height and weight are shown and left alone: nothing of them is sent.
    expect(await editor().getByLabel("Height (cm)").inputValue()).toBe("180");
    expect(await saveButton().isDisabled()).toBe(true);

    await editor().getByLabel("About me").fill("Weekend hikes, strong coffee.");
    await choose("Ethnicity", "Latino");
    await editor().getByRole("button", { name: "Sober" }).first().click();
    await saveButton().click();
    await page.getByText("Profile updated").waitFor();

    expect(await patches()).toEqual([{ about: "Weekend hikes, strong coffee.", attributes: { ethnicity: 3, tribes: [6, 5, 13] } }]);
    await expect.poll(() => saveButton().isDisabled()).toBe(true);
  });

  it("picks genders and pronouns from the service's catalogue, at most three genders, and who the user is interested in; sizes show their range", async () => {
    await openEditor();
    const genders = editor().getByRole("group", { name: "Gender", exact: true });
    await expect.poll(() => genders.getByRole("button", { name: "Man", exact: true }).getAttribute("aria-pressed")).toBe("true");
    await genders.getByRole("button", { name: "Trans man", exact: true }).click();
    await genders.getByRole("button", { name: "Genderfluid", exact: true }).click();
    await genders.getByRole("button", { name: "Woman", exact: true }).click();
    await genders.getByText("You can select up to 3.").waitFor();
    expect(await genders.getByRole("button", { name: "Woman", exact: true }).getAttribute("aria-pressed")).toBe("false");
    await editor().getByRole("group", { name: "Pronouns", exact: true }).getByRole("button", { name: "They/Them", exact: true }).click();
    await editor().getByRole("group", { name: "Interested in", exact: true }).getByRole("button", { name: "Trans men", exact: true }).click();
    // The sizes read with their ranges in the person's units; choosing and leaving it unset sends nothing of it.
    await choose("Genitals", "Penis");
    await editor().getByText("The average is 13–14 cm.").waitFor();
    await editor().getByRole("combobox", { name: "Dick size" }).click();
    await page.getByRole("option", { name: "M (13–16 cm)", exact: true }).waitFor();
    await page.getByRole("option", { name: "XXL (over 22 cm)", exact: true }).waitFor();
    await page.keyboard.press("Escape");
    await choose("Genitals", "Not set");
    await saveButton().click();
    // The first case's toast may still show: wait for the save itself.
    await expect.poll(() => saveButton().isDisabled(), { timeout: 15_000 }).toBe(true);
    expect(await patches()).toEqual([{ attributes: { genders: [1, 4, 9], pronouns: [1, 3], interestedIn: { genders: [1, 4], couples: false } } }]);
  });

  it("in the uk preset shows 180 cm as 71 in and does not send it back untouched", async () => {
    const setUnits = (units: string) =>
      page.evaluate((u) => {
        const prefs = JSON.parse(localStorage.getItem("app_preferences") ?? "{}") as Record<string, unknown>;
        localStorage.setItem("app_preferences", JSON.stringify({ ...prefs, unitsPreset: u }));
      }, units);
    await setUnits("uk");
    await page.reload();
    await editor().getByLabel("Height (in)").waitFor();
    expect(await editor().getByLabel("Height (in)").inputValue()).toBe("71");
    await editor().getByLabel("Age", { exact: true }).fill("32");
    await saveButton().click();
    await page.getByText("Profile updated").first().waitFor();
    expect(await patches()).toEqual([{ age: 32 }]);
    await setUnits("world");
    await page.reload();
    await editor().getByLabel("Height (cm)").waitFor();
  });

  it("keeps a name refused for banned terms marked until it is edited", async () => {
    await openEditor();
    const name = editor().getByLabel("Display name");
    await name.fill("spamword");
    await saveButton().click();
    await editor().getByText("Contains words that aren't allowed: spamword").waitFor();
    expect(await saveButton().isDisabled()).toBe(true);
    await name.fill("Alexander");
    expect(await editor().getByText("Contains words that aren't allowed: spamword").count()).toBe(0);
    await saveButton().click();
    await page.getByText("Profile updated").first().waitFor();
    expect(await patches()).toEqual([{ displayName: "spamword" }, { displayName: "Alexander" }]);
  });

  it("refuses an about text past 255 characters and a sixteen-character name", async () => {
    await openEditor();
    const about = editor().getByLabel("About me");
    await about.fill("a".repeat(255));
    expect(await editor().getByText("About Me must stay under 255 characters.").count()).toBe(0);
    expect(await saveButton().isEnabled()).toBe(true);
    await about.fill("a".repeat(256));
    await editor().getByText("About Me must stay under 255 characters.").waitFor();
    expect(await saveButton().isDisabled()).toBe(true);
    await editor().getByLabel("Display name").fill("x".repeat(16));
    await editor().getByText("Display name cannot exceed 15 characters.").waitFor();
    await editor().getByRole("button", { name: "Reset draft" }).click();
    await expect.poll(() => saveButton().isDisabled()).toBe(true);
    expect(await patches()).toEqual([]);
  });

  it("counts a name as the person sees it, and tells how far an over-long bio is over with Save in reach", async () => {
    await openEditor();
    // Twelve characters to the eye, eighteen to a count of UTF-16 units.
    await editor().getByLabel("Display name").fill("River 🌊🏳️‍🌈 نهر");
    const about = editor().getByLabel("About me");
    await about.fill("Lake days. ".repeat(30));
    await editor().getByText("75 characters over the limit").waitFor();
    await editor().getByText("About Me must stay under 255 characters.").waitFor();
    expect(await editor().getByText("Display name cannot exceed 15 characters.").count()).toBe(0);
    // Save is on screen, where the person can reach it, though it waits for the bio.
    const inView = async () => {
      const box = (await saveButton().boundingBox())!;
      return box.y >= 0 && box.y + box.height <= (await page.evaluate(() => innerHeight));
    };
    await expect.poll(inView).toBe(true);
    expect(await saveButton().isDisabled()).toBe(true);
    // Reached with the keyboard, it saves nothing and leads to the bio.
    await saveButton().focus();
    await page.keyboard.press("Enter");
    await expect.poll(() => about.evaluate((el) => el === document.activeElement)).toBe(true);
    expect(await patches()).toEqual([]);
    await about.fill("Lake days.");
    await editor().getByText("245 characters left").waitFor();
    await saveButton().click();
    await page.getByText("Profile updated").first().waitFor();
    expect(await patches()).toEqual([{ displayName: "River 🌊🏳️‍🌈 نهر", about: "Lake days." }]);
  });

  it("picks favourite songs from the music service's Web API, with a token the page never sees", async () => {
    await turnOnDeveloperMode();
    await openEditor();
    await editor().getByRole("list", { name: "Favorite songs" }).getByText("Song 1", { exact: true }).waitFor();
    await editor().getByLabel("Search songs").fill("Song 3");
    const results = editor().getByRole("list", { name: "Songs found" });
    await results.getByText("Song 30", { exact: true }).waitFor();
    for (const song of ["Song 3", "Song 30"]) await results.getByRole("button", { name: new RegExp(`^${song} `) }).click();

    // The music service stops taking the kept token: the next search gets a new one and still answers.
    const before = await running.service.control({ op: "music-tokens", expire: true });
    await editor().getByLabel("Search songs").fill("Echo Harbour");
    // Song 7 is by Echo Harbour and not in the earlier answer.
    await results.getByText("Song 7", { exact: true }).waitFor();
    expect((await running.service.control({ op: "music-tokens" })).issued).toBe((before.issued as number) + 1);
    await results.getByRole("button", { name: /^Song 31 / }).click();
    await results.getByRole("button", { name: /^Song 35 / }).click();
    await editor().getByText("You can pick up to 5 songs").waitFor();
    await saveButton().click();
    await page.getByText("Profile updated").first().waitFor();
    const state = await running.service.control({ op: "profile-state" });
    expect((state.profile as { songIds: string[] }).songIds).toEqual(["trk1", "trk2", "trk3", "trk30", "trk31"]);
    expect(running.service.requests.some((r) => r.startsWith("GET /music-api/v1/tracks?ids=trk1%2Ctrk2"))).toBe(true);
    expect(running.service.requests.some((r) => r.startsWith("GET /api/v1/music/"))).toBe(false);

    // The editor runs in the own profile view; leaving it shows the saved songs by name.
    const profileView = page.locator('[data-screen="/profile"]');
    await profileView.getByRole("button", { name: "Stop editing" }).click();
    const songs = profileView.getByRole("region", { name: "Favorite songs" });
    await songs.getByText("Song 31", { exact: true }).waitFor();
    await songs.getByText("Song 30", { exact: true }).waitFor();

    // What the developers' inspector shows of the song calls holds neither the secret nor a token.
    const tokens = await running.service.control({ op: "music-tokens" });
    const trace = await exportInspectorTrace();
    expect(trace).toContain("music_request");
    expect(trace).toContain("Song 31");
    expect(trace).not.toContain(musicClientSecret);
    expect(trace).not.toMatch(/music-token-\d/);
    expect(tokens.issued as number).toBeGreaterThan(0);
    // The cases after this one start from the editor.
    await openEditor();
  }, 120_000);

  it("fills the five slots, refuses a sixth and saves the order", async () => {
    await running.service.control({ op: "profile-media", count: 5 });
    await page.reload();
    await editor().getByLabel("Display name").waitFor();
    const adds = editor().getByRole("button", { name: "Add to profile" });
    await adds.first().waitFor();
    for (let i = 0; i < 4; i++) await adds.first().click();
    const slots = editor().getByRole("list", { name: "Profile photos and videos" });
    expect(await slots.getByText("Free slot").count()).toBe(0);
    await adds.first().click();
    await page.getByText("Remove a photo before adding another one").waitFor();
    await slots.getByRole("button", { name: "Remove from profile" }).nth(1).click();
    await adds.first().click();
    await saveButton().click();
    await page.getByText("Profile updated").first().waitFor();
    const state = await running.service.control({ op: "profile-state" });
    const media = (state.profile as { media: { hash: string }[] }).media.map((m) => m.hash);
    expect(media).toHaveLength(5);
    expect(media[0]).toBe("p1001a");
    expect(new Set(media).size).toBe(5);
  });

  it("drags the photos into order by keyboard and by pointer, and saves the order", async () => {
    await running.service.control({ op: "profile-media", count: 2 });
    await openEditor();
    const slots = editor().getByRole("list", { name: "Profile photos and videos" });
    const order = () => slots.locator("li[data-hash]").evaluateAll((items) => items.map((i) => i.getAttribute("data-hash") ?? ""));
    // Whatever the slots hold from before, three photos to order.
    const adds = editor().getByRole("button", { name: "Add to profile" });
    while ((await order()).length < 3) await adds.first().click();
    while ((await order()).length > 3) await slots.getByRole("button", { name: "Remove from profile" }).last().click();
    const [a, b, c] = await order();

    // The keyboard: the third is picked up, carried two places back and dropped first.
    await slots.getByRole("button", { name: "Drag to reorder: Photo 3" }).focus();
    await page.keyboard.press("Space");
    await slots.locator("li[data-dragging]").waitFor();
    // Each move is waited for as a screen reader hears it, as the next one starts from there.
    await page.keyboard.press("ArrowLeft");
    await page.getByText("Photo 3 moved to position 2 of 3.").waitFor({ state: "attached" });
    await page.keyboard.press("ArrowLeft");
    await page.getByText("Photo 3 moved to position 1 of 3.").waitFor({ state: "attached" });
    await page.keyboard.press("Space");
    await expect.poll(order).toEqual([c, a, b]);

    // The pointer: the primary photo is dragged onto the last place.
    const from = (await slots.getByRole("button", { name: "Drag to reorder: Primary photo" }).boundingBox())!;
    const to = (await slots.getByRole("button", { name: "Drag to reorder: Photo 3" }).boundingBox())!;
    await page.mouse.move(from.x + from.width / 2, from.y + from.height / 2);
    await page.mouse.down();
    await page.mouse.move(to.x + to.width / 2, to.y + to.height / 2, { steps: 12 });
    await page.mouse.up();
    await expect.poll(order).toEqual([a, b, c]);

    // Escape puts a picked-up photo back; Enter picks up and drops as Space does.
    await slots.getByRole("button", { name: "Drag to reorder: Photo 2" }).focus();
    await page.keyboard.press("Enter");
    await slots.locator("li[data-dragging]").waitFor();
    await page.keyboard.press("ArrowRight");
    await page.keyboard.press("Escape");
    await slots.locator("li[data-dragging]").waitFor({ state: "detached" });
    expect(await order()).toEqual([a, b, c]);
    await slots.getByRole("button", { name: "Drag to reorder: Photo 3" }).focus();
    await page.keyboard.press("Enter");
    await slots.locator("li[data-dragging]").waitFor();
    await page.keyboard.press("ArrowLeft");
    await page.getByText("Photo 3 moved to position 2 of 3.").waitFor({ state: "attached" });
    await page.keyboard.press("Enter");
    await expect.poll(order).toEqual([a, c, b]);

    await saveButton().click();
    await page.getByText("Profile updated").first().waitFor();
    const state = await running.service.control({ op: "profile-state" });
    expect((state.profile as { media: { hash: string }[] }).media.map((m) => m.hash)).toEqual([a, c, b]);
  });

  it("uploads a photo and tells when its review ends", async () => {
    const jpeg = await page.evaluate(() => {
      const canvas = document.createElement("canvas");
      canvas.width = 400;
      canvas.height = 300;
      const g = canvas.getContext("2d")!;
      g.fillStyle = "#2e6f95";
      g.fillRect(0, 0, 400, 300);
      return canvas.toDataURL("image/jpeg").split(",")[1];
    });
    await editor().getByLabel("Add from device").setInputFiles({ name: "me.jpg", mimeType: "image/jpeg", buffer: Buffer.from(jpeg, "base64") });
    // Both steps taken as they come: the whole picture, its centred square.
    await page.getByRole("dialog", { name: "Crop photo" }).getByRole("button", { name: "Next", exact: true }).click();
    await page.getByRole("dialog", { name: "Choose the grid thumbnail" }).getByRole("button", { name: "Upload", exact: true }).click();
    await editor().getByText("In review").first().waitFor();
    const state = await running.service.control({ op: "profile-state" });
    const uploaded = (state.media as { hash: string; state: string; thumbnail: string }[])[0];
    expect(uploaded).toMatchObject({ state: "processing", thumbnail: "300,50,350,0" });
    await running.service.control({ op: "profile-media-state", hash: uploaded.hash, state: "ready" });
    await page.getByText("One of your photos or videos was approved.").waitFor({ timeout: 15_000 });
  });

  it("uploads a video, shown by a JPEG frame of the picked file, with no thumbnail square sent", async () => {
    const dir = mkdtempSync(join(tmpdir(), "qarvo-profile-video-"));
    try {
      const clip = join(dir, "clip.mp4");
      execFileSync("ffmpeg", [
        "-v", "error", "-f", "lavfi", "-i", "testsrc=duration=3:size=320x240:rate=30",
        "-c:v", "libx264", "-pix_fmt", "yuv420p", "-movflags", "+faststart", clip,
      ]);
      const before = ((await running.service.control({ op: "profile-state" })).media as unknown[]).length;
      await editor().getByLabel("Add from device").setInputFiles(clip);
      // The part kept is chosen first: the last second cut off.
      const trimmer = page.getByRole("dialog", { name: "Part to keep" });
      const end = trimmer.getByRole("slider", { name: "End" });
      await end.waitFor({ timeout: 30_000 });
      await end.focus();
      await end.press("PageDown");
      await expect.poll(() => end.getAttribute("aria-valuenow")).toBe("2");
      await trimmer.getByRole("button", { name: "Upload", exact: true }).click();
      const arrived = async () => (await running.service.control({ op: "profile-state" })).media as { hash: string; type: string; thumbnail: string }[];
      await expect.poll(async () => (await arrived()).length, { timeout: 60_000 }).toBe(before + 1);
      const uploaded = (await arrived())[0]!;
      // A video carries no grid square; the service makes its own picture of it.
      expect(uploaded).toMatchObject({ type: "video", thumbnail: "" });

      // Until then the list shows it by the frame taken here: a JPEG of the video's size.
      const frame = editor().locator(".pe-media-item").first().locator('[data-frame="local"] img');
      await frame.waitFor({ timeout: 30_000 });
      // The page may not fetch its own object address (its connect-src), so the picture it
      // shows is copied out losslessly and read by identify.
      // The tile's picture loads lazily: in view, then loaded.
      await frame.scrollIntoViewIfNeeded();
      await expect.poll(() => frame.evaluate((img: HTMLImageElement) => img.complete && img.naturalWidth > 0), { timeout: 30_000 }).toBe(true);
      const shown = await frame.evaluate((img: HTMLImageElement) => {
        const canvas = document.createElement("canvas");
        canvas.width = img.naturalWidth;
        canvas.height = img.naturalHeight;
        canvas.getContext("2d")!.drawImage(img, 0, 0);
        return { src: img.src, png: canvas.toDataURL("image/png").split(",")[1]! };
      });
      expect(shown.src.startsWith("blob:")).toBe(true);
      const still = join(dir, "frame.png");
      writeFileSync(still, Buffer.from(shown.png, "base64"));
      expect(execFileSync("identify", ["-format", "%w %h", still], { encoding: "utf8" })).toBe("320 240");
      // The frame is a picture of the video, not an empty field: testsrc's colour bars.
      const colours = execFileSync("convert", [still, "-colors", "16", "-unique-colors", "-format", "%w", "info:"], { encoding: "utf8" });
      expect(Number(colours)).toBeGreaterThan(4);

      const received = join(dir, "received.mp4");
      execFileSync("curl", ["-sS", "--fail", "--cacert", running.service.caFile, "-o", received, `${running.service.baseUrl}/media/profiles/${uploaded.hash}.jpg`]);
      const probe = execFileSync("ffprobe", ["-v", "error", "-select_streams", "v:0", "-show_entries", "stream=codec_name,width,height:format=duration", "-of", "csv=p=0", received], {
        encoding: "utf8",
      });
      expect(probe).toContain("h264,320,240");
      expect(Number(probe.trim().split("\n").at(-1))).toBeCloseTo(2, 0);
      // Out of review, so the next upload's "In review" is its own.
      await running.service.control({ op: "profile-media-state", hash: uploaded.hash, state: "ready" });
      await expect.poll(() => editor().getByText("In review").count(), { timeout: 30_000 }).toBe(0);
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
    // Staging, the native upload and the list's next read on a busy machine.
  }, 180_000);

  it("takes a new trip's destination from the map picker", async () => {
    await editor().getByRole("button", { name: "Add trip" }).click();
    const trip = page.getByRole("dialog", { name: "Trip" });
    await trip.getByRole("button", { name: "Choose on the map" }).click();
    const picker = page.getByRole("dialog", { name: "Where are you going?" });
    const { lat, lon, label } = await pickOnMap(picker, { x: 80, y: -40 });
    await picker.getByRole("button", { name: "Use this destination" }).click();
    await picker.waitFor({ state: "detached" });
    await trip.getByText(label, { exact: true }).first().waitFor();

    const year = new Date().getFullYear() + 1;
    await trip.getByLabel("Start date").fill(`${year}-05-01`);
    await trip.getByLabel("End date").fill(`${year}-05-04`);
    await trip.getByRole("button", { name: "Save trip" }).click();
    await trip.waitFor({ state: "detached" });
    await saveButton().click();
    const { decodeGeohash } = await import("../../../ui/src/domain/location/geohash");
    const plans = async () => ((await running.service.control({ op: "profile-state" })).profile as { travelPlans: { geohash: string }[] }).travelPlans;
    await expect.poll(async () => (await plans()).length, { timeout: 20_000 }).toBe(2);
    // The trip's cell holds the picked place.
    const cell = decodeGeohash((await plans())[1]!.geohash);
    expect(lat).toBeGreaterThanOrEqual(cell.lat[0] - 1e-4);
    expect(lat).toBeLessThanOrEqual(cell.lat[1] + 1e-4);
    expect(lon).toBeGreaterThanOrEqual(cell.lon[0] - 1e-4);
    expect(lon).toBeLessThanOrEqual(cell.lon[1] + 1e-4);
  });

  it("cuts a photo to the part kept on the device and sends the thumbnail square chosen with the keyboard", async () => {
    // Four bands of colour, so the kept part can be told from the whole.
    const jpeg = await page.evaluate(() => {
      const canvas = document.createElement("canvas");
      canvas.width = 400;
      canvas.height = 300;
      const g = canvas.getContext("2d")!;
      ["#c0392b", "#27ae60", "#2980b9", "#f1c40f"].forEach((colour, i) => {
        g.fillStyle = colour;
        g.fillRect(i * 100, 0, 100, 300);
      });
      return canvas.toDataURL("image/jpeg", 0.95).split(",")[1];
    });
    await editor().getByLabel("Add from device").setInputFiles({ name: "bands.jpg", mimeType: "image/jpeg", buffer: Buffer.from(jpeg, "base64") });
    const cropDialog = page.getByRole("dialog", { name: "Crop photo" });
    const frame = cropDialog.getByRole("group", { name: "Part to keep" });
    await expect.poll(() => frame.getAttribute("data-rect")).toBe("0,0,400,300");
    // Ten steps of 3 px smaller on each side (about the centre), then pushed to the left edge.
    await frame.focus();
    for (let i = 0; i < 10; i++) await page.keyboard.press("-");
    await page.keyboard.press("Shift+ArrowLeft");
    await expect.poll(() => frame.getAttribute("data-rect")).toBe("0,30,340,240");
    await cropDialog.getByRole("button", { name: "Next", exact: true }).click();

    const thumbDialog = page.getByRole("dialog", { name: "Choose the grid thumbnail" });
    const square = thumbDialog.getByRole("group", { name: "Grid thumbnail" });
    // The centred square of the kept 340 × 240, moved 20 px to the right: the photo moves
    // under the square, ten steps of 2 px to the left.
    await expect.poll(() => square.getAttribute("data-rect")).toBe("50,0,240,240");
    await square.focus();
    for (let i = 0; i < 10; i++) await page.keyboard.press("ArrowLeft");
    await expect.poll(() => square.getAttribute("data-rect")).toBe("70,0,240,240");
    await thumbDialog.getByRole("button", { name: "Upload", exact: true }).click();
    await editor().getByText("In review").first().waitFor();

    const state = await running.service.control({ op: "profile-state" });
    const uploaded = (state.media as { hash: string; thumbnail: string }[])[0];
    expect(uploaded.thumbnail).toBe("240,70,310,0");
    // The picture the service received is the kept part only; its left edge is the first band.
    const dir = mkdtempSync(join(tmpdir(), "qarvo-crop-"));
    try {
      const path = join(dir, "received.jpg");
      execFileSync("curl", ["-sS", "--fail", "--cacert", running.service.caFile, "-o", path, `${running.service.baseUrl}/media/profiles/${uploaded.hash}.jpg`]);
      const size = execFileSync("ffprobe", ["-v", "error", "-show_entries", "stream=width,height", "-of", "csv=p=0", path], { encoding: "utf8" }).trim();
      expect(size).toBe("340,240");
      const leftPixel = execFileSync("convert", [path, "-crop", "1x1+5+120", "-format", "%[fx:int(255*r)],%[fx:int(255*g)],%[fx:int(255*b)]", "info:"], {
        encoding: "utf8",
      });
      const [r, g, b] = leftPixel.split(",").map(Number);
      expect(r).toBeGreaterThan(150);
      expect(g).toBeLessThan(100);
      expect(b).toBeLessThan(100);
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  });

  it("takes a photo with the in-app camera and sends it signed for the camera watermark, or plainly once that is turned off", async () => {
    for (const watermark of [true, false]) {
      const before = ((await running.service.control({ op: "profile-state" })).media as unknown[]).length;
      await editor().getByRole("button", { name: "Take photo", exact: true }).click();
      const camera = page.getByRole("dialog", { name: "Take photo" });
      const shutter = camera.getByRole("button", { name: "Take photo", exact: true });
      // The stand-in camera's first frame enables the shutter.
      await expect.poll(() => shutter.isEnabled(), { timeout: 30_000 }).toBe(true);
      await shutter.click();
      await page.getByRole("dialog", { name: "Crop photo" }).getByRole("button", { name: "Next", exact: true }).click();
      const thumbDialog = page.getByRole("dialog", { name: "Choose the grid thumbnail" });
      const mark = thumbDialog.getByRole("checkbox", { name: "Qarvo camera watermark" });
      await expect.poll(() => mark.getAttribute("aria-checked")).toBe("true");
      await thumbDialog.getByText("Include the timestamp to certify the authenticity and recency of your photo").waitFor();
      if (!watermark) {
        await mark.click();
        await expect.poll(() => mark.getAttribute("aria-checked")).toBe("false");
      }
      await thumbDialog.getByRole("button", { name: "Upload", exact: true }).click();
      await expect.poll(async () => ((await running.service.control({ op: "profile-state" })).media as unknown[]).length, { timeout: 60_000 }).toBe(before + 1);
      // The fake keeps a signed upload only when its signature verifies against the bound key.
      const uploaded = ((await running.service.control({ op: "profile-state" })).media as { signed: boolean }[])[0];
      expect(uploaded.signed).toBe(watermark);
    }
  }, 120_000);
});

describe("the editor in the own profile view", () => {
  const profileView = () => page.locator('[data-screen="/profile"]');

  it("edits in place from the own profile, saves, shows the change, and keeps it over a restart", async () => {
    // A fresh entry in the history, not one that was in edit mode.
    await page.goto(appUrl("/"));
    await page.goto(appUrl("/profile/1001"));
    await profileView().getByRole("button", { name: "Edit profile" }).click();
    // The editor takes the profile's place in the same view, not a screen of its own.
    await profileView().getByLabel("Display name").waitFor();
    expect(page.url()).toBe(appUrl("/profile/1001"));
    await profileView().getByLabel("About me").fill("Edited in place.");

    // Stopping with unsaved changes asks first; staying keeps them.
    await profileView().getByRole("button", { name: "Stop editing" }).click();
    const discard = page.getByRole("alertdialog", { name: "Discard changes?" });
    await discard.getByText("Your unsaved profile changes will be lost.").waitFor();
    await discard.getByRole("button", { name: "Cancel" }).click();
    expect(await profileView().getByLabel("About me").inputValue()).toBe("Edited in place.");

    await saveButton().click();
    await page.getByText("Profile updated").first().waitFor();
    expect(await patches()).toEqual([{ about: "Edited in place." }]);
    await profileView().getByRole("button", { name: "Stop editing" }).click();
    await profileView().getByText("Edited in place.").waitFor();
    await profileView().getByRole("button", { name: "Edit profile" }).waitFor();

    await running.restart();
    page = running.page;
    await page.goto(appUrl("/profile/1001"));
    await profileView().getByText("Edited in place.").waitFor();
  }, 180_000);

  it("opens in place from the settings' address, and stopping with changes discards them when asked", async () => {
    await openEditor();
    expect(page.url()).toBe(appUrl("/profile/1001"));
    await profileView().getByLabel("About me").fill("Not to be kept.");
    await profileView().getByRole("button", { name: "Stop editing" }).click();
    await page.getByRole("alertdialog", { name: "Discard changes?" }).getByRole("button", { name: "Discard" }).click();
    await profileView().getByRole("button", { name: "Edit profile" }).waitFor();
    expect(await profileView().getByText("Not to be kept.").count()).toBe(0);
    expect(await patches()).toEqual([]);
  });
});

describe("the set-up wizard", () => {
  it("shows for a profile not set up and is marked done only by the service's answer", async () => {
    await running.service.control({ op: "profile-setup", done: false, offered: true });
    await page.evaluate(() => localStorage.removeItem("qarvo.profile-setup-done.1001"));
    await page.goto(appUrl("/"));
    await page.reload();
    const wizard = page.locator('[data-screen="profile-setup"]');
    await wizard.getByRole("heading", { name: "Welcome! Let's set up your profile" }).waitFor({ timeout: 20_000 });
    await running.service.control({ op: "fail", method: "POST", path: "/api/v1/me/profile/setup-done", status: 503, times: 1 });
    await wizard.getByRole("button", { name: "Set up later" }).click();
    await wizard.waitFor({ state: "detached" });
    expect(await page.evaluate(() => localStorage.getItem("qarvo.profile-setup-done.1001"))).toBeNull();

    // The failed mark brings it back at the next start; this time it goes through.
    await page.reload();
    await wizard.getByRole("heading", { name: "Welcome! Let's set up your profile" }).waitFor({ timeout: 20_000 });
    await wizard.getByRole("button", { name: "Get started" }).click();
    await wizard.getByRole("heading", { name: "Add your photos" }).waitFor();
    await wizard.getByRole("button", { name: "Next" }).click();
    await wizard.getByRole("heading", { name: "About you" }).waitFor();
    await wizard.getByLabel("About me").fill("Set up in the wizard.");
    await wizard.getByRole("button", { name: "Next" }).click();
    await wizard.getByRole("heading", { name: "Your stats" }).waitFor();
    expect(await patches()).toEqual([{ about: "Set up in the wizard." }]);
    expect(await page.getByText("Profile updated").count()).toBe(0);
    for (const heading of ["What you're looking for", "Who sees what", "You're all set"]) {
      await wizard.getByRole("button", { name: "Next" }).click();
      await wizard.getByRole("heading", { name: heading }).waitFor();
    }
    await wizard.getByRole("button", { name: "Let's go" }).click();
    await wizard.waitFor({ state: "detached" });
    expect(await page.evaluate(() => localStorage.getItem("qarvo.profile-setup-done.1001"))).toBe("true");
    const state = await running.service.control({ op: "profile-state" });
    expect((state.profile as { setupDone: boolean }).setupDone).toBe(true);
  });

  it("comes back on the replay event, from its first step", async () => {
    await page.evaluate(() => window.dispatchEvent(new Event("qarvo:replay-profile-setup")));
    const wizard = page.locator('[data-screen="profile-setup"]');
    await wizard.getByRole("heading", { name: "Welcome! Let's set up your profile" }).waitFor();
    await wizard.getByRole("button", { name: "Set up later" }).click();
    await wizard.waitFor({ state: "detached" });
  });
});

// Last in the file: the app is started again without the music service's credentials.
describe("songs without the music service's credentials", () => {
  it("tells that song search is not available; the editor still saves and the profile still shows", async () => {
    suiteEnv.QARVO_MUSIC_CLIENT_SECRET = "";
    await running.restart();
    page = running.page;
    const seen = running.service.requests.length;
    await openEditor();
    await editor().getByText("Song search isn't available: no music service credentials are configured for this app.").waitFor();
    expect(await editor().getByLabel("Search songs").count()).toBe(0);
    // The saved songs stay listed (by the names last seen, else by their ids) and can still be taken off.
    const chosen = editor().getByRole("list", { name: "Favorite songs" });
    await chosen.getByRole("button", { name: /^Remove (Song 1|trk1)$/ }).click();
    await saveButton().click();
    await page.getByText("Profile updated").first().waitFor();
    const state = await running.service.control({ op: "profile-state" });
    expect((state.profile as { songIds: string[] }).songIds).not.toContain("trk1");
    // The own profile shows without a songs section, and no host of the music service was asked.
    await page.goto(appUrl("/"));
    await page.goto(appUrl("/profile/1001"));
    await page.locator('[data-screen="/profile"]').getByRole("button", { name: "Edit profile" }).waitFor();
    expect(await page.locator('[data-screen="/profile"]').getByRole("region", { name: "Favorite songs" }).count()).toBe(0);
    const asked = running.service.requests.slice(seen);
    expect(asked.some((r) => r.includes("/music-accounts/") || r.includes("/music-api/"))).toBe(false);
  }, 120_000);
});
