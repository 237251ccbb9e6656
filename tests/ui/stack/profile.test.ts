import { spawnSync } from "node:child_process";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import type { RunningApp } from "../support/app";
import { appForSuite } from "../support/suite";
import { appUrl, waitForScreen } from "../support/user";
import { accounts } from "../support/world";

// Profile pages through the shipped app against the fake service: opened from the grid,
// shown from the copy saved on the device when the service cannot answer, and the friend,
// partner and "personally known" actions of the page's menu with the other side answering.

let running: RunningApp;
let page: Page;

appForSuite(
  (started) => {
    running = started;
    page = started.page;
  },
  { account: accounts.alex },
);

const profileScreen = () => page.locator('[data-screen="/profile"]');
const heading = () => profileScreen().getByRole("heading", { level: 1 });
const requests = (prefix: string) => running.service.requests.filter((r) => r.startsWith(prefix));

// A fresh start on the profile, or with `inApp` a move within the running page, as the
// app's own links go, so work the screen before left running goes on.
async function openProfile(id: string, inApp = false) {
  if (inApp)
    await page.evaluate((to) => {
      history.pushState(null, "", to);
      dispatchEvent(new PopStateEvent("popstate"));
    }, `/profile/${id}`);
  else await page.goto(appUrl(`/profile/${id}`));
  await waitForScreen(page, "/profile");
  await profileScreen().getByText("Account info").waitFor();
}

// The saved copy of a profile in the signed-in user's own database file, read with sqlite3.
async function savedCopy(profileId: string): Promise<string> {
  const dataDir = await page.evaluate(() => window.__QARVO_SHELL__!.invoke("plugin:path|resolve_directory", { directory: 14 }) as Promise<string>);
  const file = join(dataDir, `chat-${accounts.alex.profileId}.sqlite3`);
  const r = spawnSync("/usr/bin/sqlite3", [file, `SELECT json_extract(data, '$.displayName') FROM profile_snapshots WHERE profile_id = '${profileId}'`], { encoding: "utf8" });
  return r.status === 0 ? r.stdout.trim() : "";
}

async function menuAction(name: string) {
  await profileScreen().getByRole("button", { name: "More actions" }).click();
  await page.getByRole("menuitem", { name, exact: true }).click();
}

async function menuEntries(): Promise<string[]> {
  await profileScreen().getByRole("button", { name: "More actions" }).click();
  const items = page.getByRole("menuitem");
  await items.first().waitFor();
  const names = await items.allTextContents();
  await page.keyboard.press("Escape");
  return names;
}

describe("profile page", () => {
  it("opens from the grid and goes back to it", async () => {
    const browserSession = await running.browser.newBrowserCDPSession();
    await browserSession.send("Browser.setPermission", { permission: { name: "geolocation" }, setting: "granted", origin: "http://app.localhost" });
    await (await page.context().newCDPSession(page)).send("Emulation.setGeolocationOverride", { latitude: 52.5201, longitude: 13.4049, accuracy: 25 });
    await page.goto(appUrl("/"));
    await page.getByRole("button", { name: "Set location" }).click();
    await page.getByRole("button", { name: "Use current location" }).click();
    const card = page.getByRole("list", { name: "Profiles nearby" }).getByRole("listitem").first().getByRole("button");
    const id = await card.getAttribute("data-profile");
    const name = (await card.locator(".bw-card-name-text").textContent())!;
    // A narrow window opens the profile as a page of its own; a wide one keeps it beside the grid.
    const size = await page.evaluate(() => ({ width: innerWidth, height: innerHeight }));
    await page.setViewportSize({ width: 600, height: size.height });
    await card.click();

    await waitForScreen(page, "/profile");
    await expect.poll(() => heading().textContent()).toBe(name);
    await profileScreen().getByRole("heading", { name: "Stats" }).waitFor();
    // Its pictures come through the media proxy at the large size, not the card's.
    await expect.poll(() => profileScreen().getByRole("list", { name: "Photos" }).getByRole("img").count()).toBeGreaterThan(0);
    expect(requests(`POST /api/v1/profiles/${id}/views`)).toHaveLength(1);
    // The next card of the grid is one step away.
    await profileScreen().getByRole("button", { name: "Next profile" }).click();
    await expect.poll(() => page.url()).not.toContain(`/profile/${id}`);

    await profileScreen().getByRole("button", { name: "Close profile" }).click();
    await waitForScreen(page, "/");
    await page.setViewportSize(size);
  });

  it("shows the copy saved on the device, with a banner, when the service cannot answer", async () => {
    await openProfile("1002");
    await expect.poll(() => savedCopy("1002"), { timeout: 10_000 }).toBe("Sam");
    await running.service.control({ op: "fail", method: "GET", path: "/api/v1/profiles/1002", status: 502, code: "bad_gateway", times: 0 });
    try {
      // A fresh start of the page has nothing in memory: the saved copy is all there is.
      await page.reload();
      await waitForScreen(page, "/profile");
      await profileScreen().getByText("Showing saved profile").waitFor();
      await profileScreen().getByText("This person's live profile isn't available right now, so you're seeing the last info saved from your device.").waitFor();
      expect(await heading().textContent()).toBe("Sam");
      await profileScreen().getByText("Bookshop on weekdays, lake on Sundays.").waitFor();
    } finally {
      await running.service.control({ op: "clear" });
    }
  });

  it("keeps the grid's first profiles on the device, so one never opened shows its saved copy when the service cannot answer", async () => {
    await page.goto(appUrl("/"));
    const card = page.getByRole("list", { name: "Profiles nearby" }).getByRole("listitem").nth(6).getByRole("button");
    await card.waitFor();
    const id = (await card.getAttribute("data-profile"))!;
    const name = (await card.locator(".bw-card-name-text").textContent())!;
    expect(requests(`GET /api/v1/profiles/${id}`).length).toBeGreaterThan(0);
    await expect.poll(() => savedCopy(id), { timeout: 30_000 }).toBe(name);
    await running.service.control({ op: "fail", method: "GET", path: `/api/v1/profiles/${id}`, status: 502, code: "bad_gateway", times: 0 });
    try {
      await page.goto(appUrl(`/profile/${id}`));
      await waitForScreen(page, "/profile");
      await profileScreen().getByText("Showing saved profile").waitFor();
      expect(await heading().textContent()).toBe(name);
    } finally {
      await running.service.control({ op: "clear" });
    }
  });

  it("after a grid page, loads the first cards' pictures ahead at the profile's size and tells a card's unread messages to its profile", async () => {
    await page.goto(appUrl("/"));
    const list = page.getByRole("list", { name: "Profiles nearby" });
    const card = list.getByRole("listitem").nth(8).getByRole("button");
    await card.waitFor();
    const id = (await card.getAttribute("data-profile"))!;
    // The service now counts messages from that card's person the user has not read.
    await running.service.control({ op: "browse-unread", profileId: id, count: 2 });
    await page.goto(appUrl("/"));
    await card.waitFor();

    // The pictures of the first cards, as their tiles address them (the proxy's address
    // holds the service's address after its one-letter kind).
    const tileHashes = await list.locator(".bw-card-photo[src]").evaluateAll((images) =>
      images.slice(0, 20).map((i) => i.getAttribute("src")!),
    );
    const hashOf = (src: string) => {
      const last = decodeURIComponent(src.split("/").pop()!);
      const address = /^https?:/.test(last) ? last : Buffer.from(last.slice(1), "base64url").toString();
      return address.split("?")[0].split("/").pop()!;
    };
    const wanted = new Set(tileHashes.map(hashOf));
    expect(wanted.size).toBeGreaterThan(1);
    const ahead = () => new Set(requests("GET /images/profile/1024x1024/").map((r) => r.split("/").pop()!.split("?")[0]));
    await expect.poll(() => [...wanted].filter((h) => !ahead().has(h)), { timeout: 30_000 }).toEqual([]);

    await card.click();
    const history = page.getByRole("region", { name: "Chat history" });
    await expect.poll(() => history.getByText("Chatted before").first().isVisible(), { timeout: 20_000 }).toBe(true);
    // Closed again: a panel left open comes back after a reload, under the next case's profile.
    await page.keyboard.press("Escape");
    await expect.poll(() => page.getByRole("complementary", { name: "Opened profile" }).count()).toBe(0);
  });

  it("beside the grid, lets the details and the quick message field scroll out from under the photos", async () => {
    await page.setViewportSize({ width: 1280, height: 800 });
    await page.goto(appUrl("/"));
    await page.getByRole("list", { name: "Profiles nearby" }).getByRole("listitem").nth(2).getByRole("button").click();
    const panel = page.getByRole("complementary", { name: "Opened profile" });
    await panel.getByText("Account info").waitFor();
    await expect.poll(() => panel.getByRole("list", { name: "Photos" }).getByRole("img").count()).toBeGreaterThan(0);
    const field = panel.getByRole("textbox", { name: "Quick message" });
    await field.scrollIntoViewIfNeeded();
    // What lies under the field's middle is the field itself, not a photo stuck over it.
    const hit = () =>
      field.evaluate((el) => {
        const r = el.getBoundingClientRect();
        const top = document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2);
        return top === el || el.contains(top) ? "field" : (top?.closest("li")?.className ?? top?.tagName ?? "nothing");
      });
    await expect.poll(hit).toBe("field");
    await field.click();
    await page.keyboard.type("Hi");
    expect(await field.inputValue()).toBe("Hi");
    await field.fill("");
    await page.keyboard.press("Escape");
  });

  it("shows the failure with a retry for a profile never saved that the service does not know", async () => {
    await page.goto(appUrl("/profile/999999"));
    await waitForScreen(page, "/profile");
    await profileScreen().getByText("Couldn't load profile details.").waitFor();
    await profileScreen().getByRole("button", { name: "Try again" }).waitFor();
  });

  it("shows an official account with its logo and text, without distance or actions on it", async () => {
    await openProfile("900");
    await profileScreen().getByText("Official account").waitFor();
    await profileScreen().getByText("The official Qarvo account. Announcements and notifications from the team reach you here as chat messages. You can't reply to this account.").waitFor();
    await profileScreen().getByRole("img", { name: "Qarvo logo" }).waitFor();
    expect(await profileScreen().getByRole("button", { name: "More actions" }).count()).toBe(0);
  });
});

describe("friends and partners", () => {
  it("sends a friend request that the other side accepts", async () => {
    await openProfile("1003");
    await menuAction("Add friend");
    await page.getByText("Friend request sent").waitFor();
    expect(requests("PUT /api/v1/profiles/1003/link")).toHaveLength(1);
    await expect.poll(menuEntries).toContain("Withdraw friend request");

    await running.service.control({ op: "profile-link", from: "1003", to: "1001" });
    await openProfile("1003");
    await expect.poll(menuEntries).toContain("Remove friend");
    // Uma's friends now include Alex, beside Sam from the seed.
    await profileScreen().getByRole("heading", { name: /^Friends/ }).waitFor();
    await profileScreen().getByRole("button", { name: "Alex" }).waitFor();
  });

  it("accepts a request from the own friends list", async () => {
    await running.service.control({ op: "profile-link", from: "1005", to: "1001" });
    await page.goto(appUrl("/settings/friends"));
    await waitForScreen(page, "/settings/friends");
    const theo = page.locator('[data-profile="1005"]');
    await theo.getByText("Wants to be your friend").waitFor();
    await theo.getByRole("button", { name: "Accept" }).click();
    await page.getByText("You're now friends").waitFor();
    await page.locator('[data-profile="1005"]').getByText(/^Friends since/).waitFor();
    expect(requests("PUT /api/v1/profiles/1005/link")).toHaveLength(1);
  });

  it("offers accept and decline for a request the other profile sent", async () => {
    await running.service.control({ op: "profile-link", from: "1002", to: "1001" });
    await openProfile("1002");
    await expect.poll(menuEntries).toEqual(expect.arrayContaining(["Accept friend request", "Decline friend request"]));
    await menuAction("Accept friend request");
    await page.getByText("You're now friends").waitFor();
  });

  it("stops offering a partner while a partner request is open", async () => {
    await openProfile("1002");
    await expect.poll(menuEntries).toContain("Add as partner");
    await menuAction("Add as partner");
    await page.getByText("Partner request sent").waitFor();
    await expect.poll(menuEntries).toContain("Withdraw partner request");

    // Elsewhere the menu, once it knows the open request, has no partner entry at all.
    await openProfile("1005");
    await expect.poll(menuEntries).toContain("Personally known");
    expect(await menuEntries()).not.toContain("Add as partner");
  });

  it("puts the known mark back when the service refuses it", async () => {
    await openProfile("1005");
    await profileScreen().getByText("Not marked as personally known by anyone yet").waitFor();
    await running.service.control({ op: "fail", method: "PUT", path: "/api/v1/profiles/1005/known", status: 500, code: "server_error", times: 1 });
    await menuAction("Personally known");
    await page.getByText("Couldn't change “personally known”. Try again.").waitFor();
    await profileScreen().getByText("Not marked as personally known by anyone yet").waitFor();
    await expect.poll(menuEntries).toContain("Personally known");

    await menuAction("Personally known");
    await page.getByText("Marked Theo as personally known").waitFor();
    await profileScreen().getByText("Personally known by 1 profile").waitFor();
  });

  it("sends the chosen kind of tap, and a looking tap to one of the unlock profiles turns developer mode on", async () => {
    await openProfile("4000");
    await profileScreen().getByRole("button", { name: "Choose a tap", exact: true }).click();
    await page.getByRole("menuitem", { name: "Looking", exact: true }).click();
    const celebration = page.getByRole("dialog", { name: "Sin Mode unlocked" });
    await celebration.waitFor();
    await celebration.click();
    await celebration.waitFor({ state: "detached" });
    await page.goto(appUrl("/settings"));
    await page.locator('[data-screen="/settings"]').getByText("Developer mode is on").waitFor();
  });

  it("shows the trips to come, the favourite songs and the chat history, and keeps a favourite's private note", async () => {
    // The inbox lists the conversation with Jonas, which the device's contact index keeps.
    await page.goto(appUrl("/chat"));
    await page.getByRole("listitem", { name: "Jonas", exact: true }).waitFor({ timeout: 20_000 });
    // The inbox stores what it lists a moment after showing it; a reload now could lose that.
    await openProfile("3001", true);
    const trips = profileScreen().getByRole("region", { name: "Travel plans" });
    await trips.getByText("Lisbon").waitFor();
    // The trip that is over and the one kept off the profile are not shown.
    expect(await trips.getByText(/Rome|Oslo/).count()).toBe(0);
    // The running Now post, and of the planned ones only the one after it ends.
    const now = profileScreen().getByRole("region", { name: "Right now" });
    await now.getByText("Coffee at the corner, anyone?").waitFor();
    const planned = now.getByRole("list", { name: "Upcoming" }).getByRole("listitem");
    expect(await planned.allTextContents()).toEqual([expect.stringMatching(/^Starts .*Hosting.*Dinner at mine$/)]);
    const songs = profileScreen().getByRole("region", { name: "Favorite songs" });
    await expect.poll(() => songs.getByRole("listitem").allTextContents(), { timeout: 15_000 }).toEqual([
      expect.stringContaining("Song 1"),
      expect.stringContaining("Song 2"),
    ]);
    const history = profileScreen().getByRole("region", { name: "Chat history" });
    await expect.poll(() => history.getByText("Chatted before").isVisible(), { timeout: 20_000 }).toBe(true);
    await expect.poll(() => history.getByText(/^Last message /).isVisible()).toBe(true);

    await menuAction("Private note");
    const dialog = page.getByRole("dialog", { name: "Private note" });
    await expect.poll(() => dialog.getByLabel("Note").inputValue(), { timeout: 15_000 }).toBe("Climbing on Tuesdays");
    await dialog.getByLabel("Note").fill("  Bouldering on Fridays ");
    await dialog.getByLabel("Phone number").fill("");
    await dialog.getByRole("button", { name: "Save", exact: true }).click();
    await page.getByText("Note saved").first().waitFor();
    const favorites = async () =>
      ((await running.service.control({ op: "backup-favorites" })) as unknown as { favorites: { profileId: string; note: string | null; phoneNumber: string | null }[] }).favorites;
    expect((await favorites()).find((f) => f.profileId === "3001")).toMatchObject({ note: "Bouldering on Fridays", phoneNumber: null });

    // Both left blank deletes the note.
    await menuAction("Private note");
    await expect.poll(() => dialog.getByLabel("Note").inputValue(), { timeout: 15_000 }).toBe("Bouldering on Fridays");
    await dialog.getByLabel("Note").fill("");
    await dialog.getByRole("button", { name: "Save", exact: true }).click();
    await page.getByText("Note deleted").first().waitFor();
    expect((await favorites()).find((f) => f.profileId === "3001")).toMatchObject({ note: null, phoneNumber: null });
  });

  it("opens the grid filtered by a tag picked on a profile, with only that tag", async () => {
    await openProfile("3001");
    await profileScreen().getByRole("region", { name: "Tags" }).getByRole("button", { name: "Coffee", exact: true }).click();
    await page.getByText("Filter applied: Coffee").first().waitFor();
    await waitForScreen(page, "/");
    await expect
      .poll(() => requests("GET /api/v1/profiles/nearby").some((r) => new URL(r.slice(4), "https://x").searchParams.get("tags") === "coffee"), { timeout: 20_000 })
      .toBe(true);
  });
});

describe("nicknames on the profile page", () => {
  it("gives a profile a private nickname that comes before its own name, and clears it again", async () => {
    await openProfile("1003");
    await expect.poll(() => heading().textContent()).toBe("Uma");
    await menuAction("Set nickname");
    const setDialog = page.getByRole("dialog", { name: "Set nickname" });
    await setDialog.getByText("Set a local nickname for this profile. Leave blank to clear.").waitFor();
    await setDialog.getByLabel("Nickname").fill("  Trail runner ");
    await setDialog.getByRole("button", { name: "Save", exact: true }).click();
    await page.getByText("Nickname saved").first().waitFor();
    await expect.poll(() => heading().textContent()).toBe("Trail runner");
    await profileScreen().getByText("Profile name: Uma", { exact: true }).waitFor();
    expect(requests("PUT /api/v1/profiles/1003/nickname")).toHaveLength(1);

    // The grid and the chat read the same nickname: a new visit of the page shows it too.
    await openProfile("1003");
    await expect.poll(() => heading().textContent()).toBe("Trail runner");
    await menuAction("Edit nickname");
    const editDialog = page.getByRole("dialog", { name: "Edit nickname" });
    await expect.poll(() => editDialog.getByLabel("Nickname").inputValue()).toBe("Trail runner");
    await editDialog.getByLabel("Nickname").fill("   ");
    await editDialog.getByRole("button", { name: "Save", exact: true }).click();
    await page.getByText("Nickname cleared").first().waitFor();
    await expect.poll(() => heading().textContent()).toBe("Uma");
    expect(await profileScreen().getByText(/^Profile name:/).count()).toBe(0);
    await expect.poll(() => requests("DELETE /api/v1/profiles/1003/nickname").length).toBe(1);
  });
});
