import type { Page } from "playwright-core";
import { execFileSync, spawnSync } from "node:child_process";
import { mkdtempSync, readFileSync, readdirSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import type { RunningApp } from "../support/app";
import { appForSuite } from "../support/suite";
import { rawZip } from "../support/zip";
import { appUrl, submitSignIn } from "../support/user";
import { accounts } from "../support/world";

// Backing up a profile and bringing it back into another one through the shipped app:
// Alex exports (once to a chosen file, once to Downloads), Sam is offered the archive
// after signing in, restores it, and the favourites with their notes reach the service
// bit by bit, also across a restart in the middle. The file dialogs answer fixed paths.

const files = mkdtempSync(join(tmpdir(), "qarvo-backup-stack-"));
const picked = join(files, "picked.zip"); // what the save dialog answers
const opened = join(files, "opened.zip"); // what the open dialog answers

let running: RunningApp;
let page: Page;

appForSuite(
  (started) => {
    running = started;
    page = started.page;
  },
  { account: accounts.alex, env: { QARVO_DIALOG_SAVE_PATH: picked, QARVO_DIALOG_OPEN_PATH: opened } },
);

async function openBackupScreen() {
  await page.getByRole("button", { name: "Settings", exact: true }).click();
  await page.getByRole("link", { name: "Data & Backup" }).click();
  await page.locator('[data-screen="/settings/data"]').getByRole("heading", { name: "Backup & Restore" }).waitFor();
}

const exportSheet = () => page.getByRole("dialog", { name: "Export all data" });

async function favoritesOf(profileId: string) {
  const ack = await running.service.control({ op: "backup-favorites", of: profileId });
  return ack as unknown as {
    favorites: { profileId: string; note: string | null; phoneNumber: string | null }[];
    changes: { profileId: string; on: boolean; body: unknown }[];
  };
}

describe("backup and restore", () => {
  it("exports a profile to a chosen file and to Downloads, with the favourites from the service", async () => {
    await openBackupScreen();
    await page.getByRole("button", { name: "Export all data" }).click();
    const sheet = exportSheet();
    // Every category starts selected; with none, there is nothing to export.
    const boxes = sheet.getByRole("checkbox");
    expect(await boxes.count()).toBe(12);
    for (let i = 0; i < 12; i++) await boxes.nth(i).click();
    expect(await sheet.getByRole("button", { name: "Export", exact: true }).isDisabled()).toBe(true);
    for (let i = 0; i < 12; i++) await boxes.nth(i).click();

    await sheet.getByRole("radio", { name: "Choose location…" }).click();
    await sheet.getByText("Pick any folder, e.g. one synced by Google Drive for desktop.").waitFor();
    await sheet.getByRole("button", { name: "Export", exact: true }).click();
    await page.getByText("Data exported to the chosen location.").waitFor();
    await exportSheet().waitFor({ state: "detached" });

    // A valid ZIP, holding the favourites as the service answered them.
    expect(spawnSync("unzip", ["-tq", picked]).status).toBe(0);
    const favorites = JSON.parse(execFileSync("unzip", ["-p", picked, "remote/favorites.json"], { encoding: "utf8" })) as unknown[];
    expect(favorites).toEqual([
      { profileId: "3001", displayName: "Jonas", notes: "Climbing on Tuesdays", phoneNumber: "+49 151 2345678" },
      { profileId: "3002", displayName: "Mira" },
    ]);
    expect(running.service.requests).toContain("GET /api/v1/me/favorites");

    // The sheet remembers the last choice; this time the archive goes to Downloads.
    await page.getByRole("button", { name: "Export all data" }).click();
    await exportSheet().getByRole("radio", { name: "Downloads" }).click();
    await exportSheet().getByText("Saved to Downloads/Qarvo on this device.").waitFor();
    await exportSheet().getByRole("button", { name: "Export", exact: true }).click();
    await page.getByText("Data exported to Downloads/Qarvo.").waitFor();
    const downloads = join(running.app.base, "Downloads/Qarvo");
    const saved = readdirSync(downloads).filter((f) => /^qarvo-data-\d{4}-\d{2}-\d{2}\.zip$/.test(f));
    expect(saved).toHaveLength(1);
    expect(spawnSync("unzip", ["-tq", join(downloads, saved[0])]).status).toBe(0);
  });

  it("records the own profile and albums while signed in, so an export carries them", async () => {
    // The recording runs in the background from sign-in; its rows land in Alex's database.
    const dataDir = await page.evaluate(() => window.__QARVO_SHELL__!.invoke("plugin:path|resolve_directory", { directory: 14 }) as Promise<string>);
    const db = join(dataDir, `chat-${accounts.alex.profileId}.sqlite3`);
    const count = (sql: string) => Number(execFileSync("/usr/bin/sqlite3", ["-readonly", db, sql], { encoding: "utf8" }).trim());
    await expect
      .poll(
        () =>
          [
            count("SELECT COUNT(*) FROM own_profile_details"),
            count("SELECT COUNT(*) FROM own_album_media WHERE file IS NOT NULL"),
            count("SELECT COUNT(*) FROM own_profile_photos WHERE file IS NOT NULL") > 0,
          ],
        { timeout: 60_000 },
      )
      .toEqual([1, 2, true]);

    // A photo of Sam's arrives while the conversation is not open: it is kept on the device
    // as it comes, so the export below carries it in its chat media.
    const url = `${running.service.baseUrl}/media/profiles/p1002a.jpg`;
    await running.service.control({
      op: "chat-push",
      type: "message",
      data: { id: "bk-photo", conversationId: "1001:1002", senderId: "1002", sentAt: Date.now(), type: "Image", body: { mediaId: 7002, url }, reactions: [] },
    });
    await expect
      .poll(() => count("SELECT COUNT(*) FROM media_files WHERE message_id = 'bk-photo' AND fetch_status = 'ok' AND file IS NOT NULL"), { timeout: 30_000 })
      .toBe(1);

    // The first test's notices go first, so the one awaited below is this export's.
    await page.getByText("Data exported to the chosen location.").waitFor({ state: "detached", timeout: 30_000 });
    await page.getByRole("button", { name: "Export all data" }).click();
    await exportSheet().getByRole("radio", { name: "Choose location…" }).click();
    await exportSheet().getByRole("button", { name: "Export", exact: true }).click();
    await page.getByText("Data exported to the chosen location.").waitFor();
    await exportSheet().waitFor({ state: "detached" });

    const listing = execFileSync("unzip", ["-l", picked], { encoding: "utf8" });
    for (const entry of ["tables/own_profile_details.jsonl", "tables/own_profile_photos.jsonl", "tables/own_albums.jsonl", "tables/own_album_media.jsonl"])
      expect(listing).toContain(entry);
    const lines = (entry: string) =>
      execFileSync("unzip", ["-p", picked, entry], { encoding: "utf8" })
        .split("\n")
        .filter(Boolean)
        .map((l) => JSON.parse(l) as Record<string, unknown>);
    const details = JSON.parse(String(lines("tables/own_profile_details.jsonl")[0].data_json)) as Record<string, unknown>;
    expect(details).toMatchObject({ displayName: "Alex", songIds: expect.any(Array), travelPlans: expect.any(Array) });
    expect(lines("tables/own_albums.jsonl").map((a) => [a.album_id, a.album_name])).toEqual([
      ["201", "Summer"],
      ["202", "Drafts"],
    ]);
    const items = lines("tables/own_album_media.jsonl");
    expect(items.map((i) => i.album_id)).toEqual(["201", "201"]);
    // Each item's picture went into the archive with it.
    for (const i of items) expect(JSON.stringify(i.file)).toMatch(/\$mediaRef/);
    // So did the received photo, with the message it came in.
    const received = lines("tables/media_files.chat.jsonl").filter((m) => m.message_id === "bk-photo");
    expect(received).toHaveLength(1);
    expect(JSON.stringify(received[0].file)).toMatch(/\$mediaRef/);
  });

  it("refuses a file that is no archive, and leaves nothing behind", async () => {
    writeFileSync(opened, "not a zip");
    await page.getByRole("button", { name: "Import data" }).click();
    // The archive in Downloads is listed first; this test wants another file.
    await page.getByRole("dialog", { name: "Choose a backup" }).getByRole("button", { name: "Choose another file…" }).click();
    await page.getByText("This file isn't a valid data export.").waitFor();
    expect(await page.getByRole("dialog", { name: "What do you want to restore?" }).count()).toBe(0);
  });

  it("refuses archives built to escape their folder or to fill the disk, with the native reason", async () => {
    const manifest = JSON.stringify({
      categories: ["own_albums"],
      exportedAt: 1_700_000_000_000,
      ownerUserId: Number(accounts.alex.profileId),
      version: 2,
      app: "qarvo",
    });
    const albumItem = (ref: string) =>
      `${JSON.stringify({ content_id: "c1", album_id: "a", position: 0, file: { $mediaRef: ref } })}\n`;
    const cases = [
      {
        entries: [
          { name: "tables/own_album_media.jsonl", content: albumItem("../../evil.bin") },
          { name: "../../evil.bin", content: "x" },
        ],
        reason: "corrupt row in own_album_media: ../../evil.bin is not a media entry",
      },
      {
        entries: [
          { name: "tables/own_album_media.jsonl", content: albumItem("media/0.bin") },
          { name: "media/0.bin", content: "", statedSize: 0xf000_0000 },
        ],
        reason: "archive entry media/0.bin expands beyond what an archive of this size may hold",
      },
    ];
    for (const { entries, reason } of cases) {
      writeFileSync(opened, rawZip([...entries, { name: "manifest.json", content: manifest }]));
      await page.getByRole("button", { name: "Import data" }).click();
      await page.getByRole("dialog", { name: "Choose a backup" }).getByRole("button", { name: "Choose another file…" }).click();
      const sheet = page.getByRole("dialog", { name: "What do you want to restore?" });
      await sheet.getByRole("checkbox", { name: "My albums" }).waitFor({ timeout: 30_000 });
      await sheet.getByRole("button", { name: "Restore", exact: true }).click();
      await page.getByText(reason, { exact: true }).waitFor({ timeout: 30_000 });
      await sheet.waitFor({ state: "detached" });
    }
    // Nothing climbed out of the profile's folders.
    expect(readdirSync(running.app.base, { recursive: true }).filter((f) => String(f).endsWith("evil.bin"))).toEqual([]);
    expect(await page.getByText(/^Imported \d+ rows/).count()).toBe(0);
  });

  it("restores Alex's archive into Sam's new profile, and the favourites reach the service across a restart", async () => {
    // Sam signs in as a second account: a new profile with an archive on this device.
    await page.getByRole("button", { name: "Settings", exact: true }).click();
    await page.getByRole("button", { name: /Add account/ }).click();
    await page.getByRole("heading", { name: "Add Profile" }).waitFor();
    await submitSignIn(page, accounts.sam);
    const offer = page.locator('main[data-gate="restore-offer"]');
    await offer.getByRole("heading", { name: "Restore your data?" }).waitFor();
    await offer.getByRole("heading", { name: "Found on this device" }).waitFor();

    // Slow the second favourite down so the restore is seen while it runs.
    await running.service.control({ op: "delay", path: "/api/v1/profiles/3002/favorite", ms: 6000 });
    await offer.getByRole("region", { name: "Alex" }).getByRole("button").first().click();
    const sheet = page.getByRole("dialog", { name: "What do you want to restore?" });
    await sheet.getByRole("checkbox", { name: "Favorites & notes" }).waitFor();
    expect(await sheet.getByRole("checkbox", { name: "Favorites & notes" }).isChecked()).toBe(true);
    // Alex's recorded profile travels in the archive too; taking it over is another test's.
    await sheet.getByRole("checkbox", { name: "Profile details" }).click();
    await sheet.getByRole("checkbox", { name: "Profile photos" }).click();
    await sheet.getByRole("button", { name: "Restore", exact: true }).click();
    await page.getByText(/^Imported \d+ rows\. Reloading…$/).waitFor();
    await page.waitForURL(appUrl("/"));

    // After the reload the paced task sends Jonas first: the favourite, then its note.
    await expect
      .poll(async () => (await favoritesOf(accounts.sam.profileId)).favorites.map((f) => f.profileId), { timeout: 60_000 })
      .toContain("3001");
    await openBackupScreen();
    await page.getByRole("button", { name: /Restore still running/ }).click();
    const status = page.getByRole("dialog", { name: "Restore status" });
    await status.locator('[data-task="favorites"]').waitFor();

    // Ended halfway: the pending row survives in the database and resumes on the next start.
    await running.restart();
    page = running.page;
    await expect
      .poll(async () => (await favoritesOf(accounts.sam.profileId)).favorites, { timeout: 90_000 })
      .toEqual([
        { profileId: "3001", displayName: "Jonas", note: "Climbing on Tuesdays", phoneNumber: "+49 151 2345678" },
        { profileId: "3002", displayName: "Mira", note: null, phoneNumber: null },
      ]);
    await running.service.control({ op: "clear" });
    // The note went as the service takes it, after the favourite itself.
    const jonas = (await favoritesOf(accounts.sam.profileId)).changes.filter((c) => c.profileId === "3001");
    expect(jonas.map((c) => c.body)).toEqual([{}, { note: "Climbing on Tuesdays", phoneNumber: "+49 151 2345678" }]);
  });

  it("offers the profile of an imported backup, and takes over its details and photos in the backup's order", async () => {
    // An archive of Alex's own profile: details with songs and a trip still ahead, and two photos.
    const photo = (name: string, source: string) => {
      const path = join(files, name);
      execFileSync("ffmpeg", ["-v", "error", "-y", "-f", "lavfi", "-i", source, "-frames:v", "1", "-pix_fmt", "yuvj420p", path]);
      return readFileSync(path);
    };
    const tripStart = Date.now() + 30 * 86_400_000;
    const details = {
      displayName: "Alex",
      about: "Hiking and coffee",
      attributes: { heightCm: 180 },
      social: { instagram: "alex.hikes" },
      songIds: ["trk1", "trk2"],
      travelPlans: [{ geohash: "u33dc0", startsAt: tripStart, endsAt: tripStart + 86_400_000, showOnProfile: true, notes: "Berlin" }],
    };
    const photoRow = (hash: string, position: number) =>
      JSON.stringify({ media_hash: hash, position, mime_type: "image/jpeg", file: { $mediaRef: `media/${position}.bin` } });
    writeFileSync(
      opened,
      rawZip([
        { name: "tables/own_profile_details.jsonl", content: `${JSON.stringify({ key: "profile", data_json: JSON.stringify(details) })}\n` },
        { name: "tables/own_profile_photos.jsonl", content: `${photoRow("old-b", 0)}\n${photoRow("old-a", 1)}\n` },
        { name: "media/0.bin", content: photo("b.jpg", "color=c=navy:s=480x360") },
        { name: "media/1.bin", content: photo("a.jpg", "testsrc=size=360x480") },
        {
          name: "manifest.json",
          content: JSON.stringify({
            categories: ["profile_details", "profile_photos"],
            exportedAt: 1_700_000_000_000,
            ownerUserId: Number(accounts.alex.profileId),
            version: 2,
            app: "qarvo",
          }),
        },
      ]),
    );
    await running.service.control({ op: "profile-patches", email: accounts.sam.email, clear: true });

    // Sam imports it from the settings.
    await openBackupScreen();
    await page.getByRole("button", { name: "Import data" }).click();
    await page.getByRole("dialog", { name: "Choose a backup" }).getByRole("button", { name: "Choose another file…" }).click();
    const sheet = page.getByRole("dialog", { name: "What do you want to restore?" });
    await sheet.getByRole("checkbox", { name: "Profile photos" }).waitFor({ timeout: 30_000 });
    await sheet.getByRole("button", { name: "Restore", exact: true }).click();
    await page.getByText(/^Imported \d+ rows\. Reloading…$/).waitFor({ timeout: 30_000 });

    // After the reload the prompt asks; nothing reached the service before the answer.
    const prompt = page.getByRole("dialog", { name: "Take over your previous profile?" });
    await prompt.waitFor({ timeout: 60_000 });
    await prompt.getByText("2 photos, uploaded again and set in the same order.").waitFor();
    expect(await prompt.getByRole("switch", { name: "Profile details" }).getAttribute("aria-checked")).toBe("true");
    expect((await running.service.control({ op: "profile-patches", email: accounts.sam.email })).patches).toEqual([]);
    await prompt.getByRole("button", { name: "Take over", exact: true }).click();
    await page.getByText("Profile restored.", { exact: true }).waitFor({ timeout: 60_000 });

    const patches = (await running.service.control({ op: "profile-patches", email: accounts.sam.email })).patches as unknown[];
    expect(patches).toEqual([
      { displayName: "Alex", about: "Hiking and coffee", attributes: { heightCm: 180 }, social: { instagram: "alex.hikes" } },
    ]);
    const state = (await running.service.control({ op: "profile-state", email: accounts.sam.email })) as unknown as {
      profile: { songIds: string[]; travelPlans: { geohash: string; startsAt: number }[]; media: { hash: string }[] };
      media: { hash: string; thumbnail: string }[];
    };
    expect(state.profile.songIds).toEqual(["trk1", "trk2"]);
    expect(state.profile.travelPlans.map((p) => [p.geohash, p.startsAt])).toContainEqual(["u33dc0", tripStart]);
    // Uploaded oldest first, each with its centred square; the slots follow the backup's order.
    const uploads = state.media.slice(0, 2).reverse();
    expect(uploads.map((m) => m.thumbnail)).toEqual(["360,60,420,0", "420,0,360,60"]);
    expect(state.profile.media.map((m) => m.hash)).toEqual(uploads.map((m) => m.hash));
  });
  it("brings an archive's drawer media and own album back to the service after the import", async () => {
    const jpeg = (name: string, source: string) => {
      const path = join(files, name);
      execFileSync("ffmpeg", ["-v", "error", "-y", "-f", "lavfi", "-i", source, "-frames:v", "1", "-pix_fmt", "yuvj420p", path]);
      return readFileSync(path);
    };
    const drawerPhoto = jpeg("drawer.jpg", "color=c=teal:s=320x240");
    const albumPhoto = jpeg("album.jpg", "testsrc=size=200x300");
    const row = (r: Record<string, unknown>) => `${JSON.stringify(r)}\n`;
    writeFileSync(
      opened,
      rawZip([
        {
          name: "tables/media_files.drawer.jsonl",
          content: row({
            media_key: "drawer:55",
            kind: "image",
            mime_type: "image/jpeg",
            file: { $mediaRef: "media/0.bin" },
            view_once: 0,
            fetch_status: "ok",
            fetched_at: 1_700_000_000_000,
          }),
        },
        {
          name: "tables/drawer_collections.jsonl",
          content: row({ id: "c1", name: "Beach", media_ids_json: "[55]", created_at: 1_700_000_000_000, updated_at: 1_700_000_000_000 }),
        },
        { name: "tables/own_albums.jsonl", content: row({ album_id: "201", position: 0, album_name: "Hikes" }) },
        {
          name: "tables/own_album_media.jsonl",
          content: row({ content_id: "c9", album_id: "201", position: 0, content_type: "image/jpeg", file: { $mediaRef: "media/1.bin" } }),
        },
        { name: "media/0.bin", content: drawerPhoto },
        { name: "media/1.bin", content: albumPhoto },
        {
          name: "manifest.json",
          content: JSON.stringify({
            categories: ["drawer_media", "own_albums"],
            exportedAt: 1_700_000_000_000,
            ownerUserId: Number(accounts.alex.profileId),
            version: 2,
            app: "qarvo",
          }),
        },
      ]),
    );

    await openBackupScreen();
    await page.getByRole("button", { name: "Import data" }).click();
    await page.getByRole("dialog", { name: "Choose a backup" }).getByRole("button", { name: "Choose another file…" }).click();
    const sheet = page.getByRole("dialog", { name: "What do you want to restore?" });
    await sheet.getByRole("checkbox", { name: "Drawer media" }).waitFor({ timeout: 30_000 });
    const reloaded = page.waitForEvent("load", { timeout: 60_000 });
    await sheet.getByRole("button", { name: "Restore", exact: true }).click();
    await page.getByText(/^Imported \d+ rows\. Reloading…$/).waitFor({ timeout: 30_000 });
    await reloaded;

    // Both tasks show in the status sheet while the paced uploads wait their turn.
    await openBackupScreen();
    await page.getByRole("button", { name: /Restore still running/ }).click();
    const status = page.getByRole("dialog", { name: "Restore status" });
    await expect.poll(async () => status.locator("[data-task]").evaluateAll((els) => els.map((e) => e.getAttribute("data-task"))), { timeout: 30_000 })
      .toEqual(expect.arrayContaining(["drawer_media", "own_albums"]));

    // The drawer photo went up unchanged like a chat upload and was added to the drawer.
    type Upload = { target: string; kind: string; bytes: number };
    await expect
      .poll(async () => ((await running.service.control({ op: "uploads" })).uploads as Upload[]).filter((u) => u.bytes === drawerPhoto.length), { timeout: 60_000 })
      .toHaveLength(1);
    const uploads = (await running.service.control({ op: "uploads" })).uploads as Upload[];
    const drawerUpload = uploads.find((u) => u.bytes === drawerPhoto.length)!;
    expect(drawerUpload.target).toMatch(/^POST \/api\/v1\/media\/chat/);
    await expect.poll(() => running.service.requests.filter((r) => r.startsWith("PUT /api/v1/me/media/")).length, { timeout: 30_000 }).toBeGreaterThan(0);

    // The album was created anew under its name, with its photo uploaded into it.
    type Albums = { albums: { name: string; items: { contentType: string; bytes: number; path: string }[] }[] };
    await expect
      .poll(async () => ((await running.service.control({ op: "albums-of", of: accounts.sam.profileId })) as unknown as Albums).albums.find((a) => a.name === "Hikes")?.items, {
        timeout: 60_000,
      })
      .toEqual([{ id: expect.any(Number), contentType: "image/jpeg", bytes: albumPhoto.length, path: expect.any(String) }]);
    expect(running.service.requests.some((r) => /^POST \/api\/v1\/albums\/\d+\/items\?.*announce=false/.test(r))).toBe(true);
    // With nothing left the status row, and its sheet, go away.
    await status.waitFor({ state: "detached", timeout: 30_000 });
  });
  it("copies a file handed to the offer's own file input into the temporary folder, and removes the copy when done", async () => {
    const cacheDir = await page.evaluate(() => window.__QARVO_SHELL__!.invoke("plugin:path|resolve_directory", { directory: 16 }) as Promise<string>);
    const copies = () => {
      try {
        return readdirSync(join(cacheDir, "backup-tmp")).filter((f) => /^import-[0-9a-f-]{36}\.zip$/.test(f));
      } catch {
        return [];
      }
    };
    const archive = rawZip([
      { name: "tables/saved_phrases.jsonl", content: `${JSON.stringify({ phrase: "See you at the lake", created_at: 1_700_000_000_000 })}\n` },
      {
        name: "manifest.json",
        content: JSON.stringify({ categories: ["saved_phrases"], exportedAt: 1_700_000_000_000, ownerUserId: Number(accounts.alex.profileId), version: 2, app: "qarvo" }),
      },
    ]);
    await page.evaluate(() => window.dispatchEvent(new Event("tz:replay-restore-offer")));
    const offer = page.locator('main[data-gate="restore-offer"]');
    await offer.getByRole("heading", { name: "Restore your data?" }).waitFor();
    const input = offer.locator('input[type="file"]');
    expect(await input.getAttribute("accept")).toBe("application/zip,.zip");

    // A file that is no archive: refused, and its copy is gone.
    await input.setInputFiles({ name: "notes.zip", mimeType: "application/zip", buffer: Buffer.from("not a zip") });
    await page.getByText("This file isn't a valid data export.").waitFor();
    await expect.poll(copies, { timeout: 10_000 }).toEqual([]);

    // An archive: copied, checked, offered; cancelling removes the copy again.
    await input.setInputFiles({ name: "backup.zip", mimeType: "application/zip", buffer: archive });
    const sheet = page.getByRole("dialog", { name: "What do you want to restore?" });
    await sheet.getByRole("checkbox", { name: "Saved phrases" }).waitFor({ timeout: 30_000 });
    const [copy] = copies();
    expect(readFileSync(join(cacheDir, "backup-tmp", copy)).equals(archive)).toBe(true);
    await sheet.getByRole("button", { name: "Cancel", exact: true }).click();
    await sheet.waitFor({ state: "detached" });
    await expect.poll(copies, { timeout: 10_000 }).toEqual([]);
    await offer.getByRole("button", { name: "Skip for now" }).click();
    await offer.waitFor({ state: "detached" });
  });

});
