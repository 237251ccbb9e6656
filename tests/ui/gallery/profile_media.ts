import type { Page } from "playwright-core";
import type { GalleryScreen } from "./screens";
import { appUrl } from "../support/user";

// A photo picked in the profile editor on its way up: the part to keep, then the grid
// thumbnail; and a profile page under a private nickname. Each is left as it was found.

// A new document: the dialog's first focus shows its ring only before any click, as after a
// start.
async function pickPhoto(page: Page) {
  await page.goto(appUrl("/settings/profile-editor"));
  const editor = page.locator('[data-screen="/settings/profile-editor"]');
  await editor.getByLabel("Display name").waitFor();
  const jpeg = await page.evaluate(() => {
    const canvas = document.createElement("canvas");
    canvas.width = 640;
    canvas.height = 480;
    const g = canvas.getContext("2d")!;
    const fill = g.createLinearGradient(0, 0, 640, 480);
    fill.addColorStop(0, "#2e6f95");
    fill.addColorStop(1, "#e0a458");
    g.fillStyle = fill;
    g.fillRect(0, 0, 640, 480);
    return canvas.toDataURL("image/jpeg").split(",")[1];
  });
  await editor.getByLabel("Add from device").setInputFiles({ name: "me.jpg", mimeType: "image/jpeg", buffer: Buffer.from(jpeg, "base64") });
  await page.getByRole("dialog", { name: "Crop photo" }).getByRole("group", { name: "Part to keep" }).waitFor();
}

async function cancelDialog(page: Page) {
  await page.keyboard.press("Escape");
  await page.getByRole("dialog").waitFor({ state: "detached" });
}

export function profileMediaScreens(): GalleryScreen[] {
  return [
    {
      name: "Profile editor, crop a picked photo",
      path: "/settings/profile-editor",
      ready: '[role="dialog"] .pe-crop-frame',
      reach: ({ page }) => pickPhoto(page),
      leave: ({ page }) => cancelDialog(page),
    },
    {
      name: "Profile editor, choose the grid thumbnail",
      path: "/settings/profile-editor",
      ready: '[role="dialog"] .pe-crop-frame[data-square]',
      reach: async ({ page }) => {
        await pickPhoto(page);
        await page.getByRole("dialog", { name: "Crop photo" }).getByRole("button", { name: "Next", exact: true }).click();
        await page.getByRole("dialog", { name: "Choose the grid thumbnail" }).getByRole("group", { name: "Grid thumbnail" }).waitFor();
      },
      leave: ({ page }) => cancelDialog(page),
    },
    {
      name: "Profile page under a private nickname",
      path: "/profile/1003",
      ready: '[data-screen="/profile"] .pf-real-name',
      reach: async ({ page }) => {
        // A new document: reached within the app, the page laid out a few pixels taller.
        await page.goto(appUrl("/profile/1003"));
        const screen = page.locator('[data-screen="/profile"]');
        await screen.getByText("Account info").waitFor();
        await screen.getByRole("button", { name: "More actions" }).click();
        await page.getByRole("menuitem", { name: "Set nickname", exact: true }).click();
        const dialog = page.getByRole("dialog", { name: "Set nickname" });
        await dialog.getByLabel("Nickname").fill("Trail runner");
        await dialog.getByRole("button", { name: "Save", exact: true }).click();
        await screen.getByText("Profile name: Uma", { exact: true }).waitFor();
      },
      leave: async ({ page }) => {
        const screen = page.locator('[data-screen="/profile"]');
        await screen.getByRole("button", { name: "More actions" }).click();
        await page.getByRole("menuitem", { name: "Edit nickname", exact: true }).click();
        const dialog = page.getByRole("dialog", { name: "Edit nickname" });
        await dialog.getByLabel("Nickname").fill("");
        await dialog.getByRole("button", { name: "Save", exact: true }).click();
        await screen.getByRole("heading", { level: 1, name: "Uma" }).waitFor();
      },
    },
  ];
}
