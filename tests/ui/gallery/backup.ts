import { spawnSync } from "node:child_process";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { appUrl } from "../support/user";
import type { GalleryScreen } from "./screens";

// What a restore leaves to do after an import: the status sheet with drawer media and
// albums still waiting, and the prompt about the backup's own profile. The restored rows
// are written into Alex's database beside the running app and removed again afterwards.

const restoredTables = [
  "restored_own_album_media",
  "restored_own_albums",
  "restored_profile_details",
  "restored_profile_photos",
] as const;

async function profileDatabase(page: Page): Promise<string> {
  const dataDir = await page.evaluate(() => window.__QARVO_SHELL__!.invoke("plugin:path|resolve_directory", { directory: 14 }) as Promise<string>);
  return join(dataDir, "chat-1001.sqlite3");
}

async function sql(page: Page, statements: string): Promise<void> {
  const run = spawnSync("/usr/bin/sqlite3", ["-cmd", ".timeout 5000", await profileDatabase(page), statements], { encoding: "utf8" });
  if (run.status !== 0) throw new Error(`sqlite3 failed: ${run.stderr}`);
}

const clear = (page: Page) =>
  sql(page, [...restoredTables.map((t) => `DELETE FROM ${t};`), "DELETE FROM media_files WHERE media_key LIKE 'restored-drawer:%';"].join(" "));

async function openBackup(page: Page) {
  await page.goto(appUrl("/settings/data"));
  await page.locator("#data-backup-import").waitFor();
}

export function backupScreens(): GalleryScreen[] {
  return [
    {
      name: "Backup & Restore, restore status",
      path: "/settings/data",
      fresh: true,
      ready: '[role="dialog"] [data-task="own_albums"]',
      reach: async ({ page }) => {
        await openBackup(page);
        await sql(
          page,
          "INSERT INTO media_files (media_key, kind, mime_type, fetched_at) VALUES " +
            "('restored-drawer:11', 'image', 'image/jpeg', 1700000000000), ('restored-drawer:12', 'video', 'video/mp4', 1700000000000); " +
            // Named as created already, in an album the service does not have: should the task
            // run meanwhile, it drops the rows and asks the service for nothing.
            "INSERT INTO restored_own_albums (album_id, position, album_name, uploaded_album_id) VALUES ('a1', 0, 'Hikes', '999999'); " +
            "INSERT INTO restored_own_album_media (content_id, album_id, position, content_type) VALUES ('c1', 'a1', 0, 'image/jpeg'), ('c2', 'a1', 1, 'image/jpeg');",
        );
        // The row appears at the status list's next refresh.
        await page.getByRole("button", { name: /Restore still running/ }).click({ timeout: 15_000 });
        await page.getByRole("dialog", { name: "Restore status" }).locator('[data-task="drawer_media"]').waitFor();
      },
      leave: async ({ page }) => {
        await page.keyboard.press("Escape");
        await clear(page);
      },
    },
    {
      name: "Backup & Restore, restored profile prompt",
      path: "/settings/data",
      fresh: true,
      ready: '[role="dialog"]',
      reach: async ({ page }) => {
        await openBackup(page);
        await sql(
          page,
          `INSERT INTO restored_profile_details (key, data_json) VALUES ('profile', '${JSON.stringify({ displayName: "Alex", about: "Hiking, coffee and old maps" })}'); ` +
            "INSERT INTO restored_profile_photos (media_hash, position, mime_type) VALUES ('old-a', 0, 'image/jpeg'), ('old-b', 1, 'image/jpeg');",
        );
        await page.evaluate(() => window.dispatchEvent(new Event("tz-show-restored-profile-prompt")));
        await page.getByRole("dialog", { name: "Take over your previous profile?" }).waitFor({ timeout: 15_000 });
      },
      leave: async ({ page }) => {
        await page.keyboard.press("Escape");
        await clear(page);
      },
    },
  ];
}
