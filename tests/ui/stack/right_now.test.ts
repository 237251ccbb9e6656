import { execFileSync } from "node:child_process";
import { mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { beforeAll, describe, expect, it } from "vitest";
import type { RunningApp } from "../support/app";
import { appForSuite } from "../support/suite";
import { appUrl, waitForScreen } from "../support/user";
import { accounts } from "../support/world";

// The Now screen through the shipped app against the fake service's posts around Berlin:
// the feed after the own position, anonymous posts created hidden and then made discreet,
// requests whose refusal the sender never learns of, and a guest's attendance.

let running: RunningApp;
let page: Page;

appForSuite(
  (started) => {
    running = started;
    page = started.page;
  },
  { account: accounts.alex },
);

const screen = () => page.locator('[data-screen="/right-now"]');
const posts = () => screen().getByRole("list", { name: "Now posts" });
const card = (text: string) => posts().getByRole("article").filter({ hasText: text });
const requests = (prefix: string) => running.service.requests.filter((r) => r.startsWith(prefix));
const wait = { timeout: 20_000 };

interface NowState {
  patches: Record<string, unknown>[];
  uploads: Record<string, string>[];
  requests: { postId: number; status: string; profile: { profileId: string } }[];
  posts: { id: number; status: string; discreet: boolean; text: string; media: { mediaId: string }[] }[];
  reports: Record<string, unknown>;
}

let photo: string;
beforeAll(() => {
  photo = join(mkdtempSync(join(tmpdir(), "qarvo-now-")), "wide.jpg");
  execFileSync("ffmpeg", ["-v", "error", "-f", "lavfi", "-i", "testsrc=size=640x480", "-frames:v", "1", photo], { stdio: "pipe" });
});
const nowState = async () => (await running.service.control({ op: "right-now" })) as unknown as NowState;

async function openNow() {
  await page.getByRole("navigation").getByRole("button", { name: "Right Now", exact: true }).click();
  await waitForScreen(page, "/right-now");
  await posts().waitFor(wait);
}

describe("right now", () => {
  it("moves the own position first, then lists the posts around, a post delivered twice only once, none of a blocked author", async () => {
    await waitForScreen(page, "/");
    await running.service.control({ op: "chat-block", profileId: "3012", byMe: true });
    const session = await page.context().newCDPSession(page);
    const browserSession = await running.browser.newBrowserCDPSession();
    await browserSession.send("Browser.setPermission", { permission: { name: "geolocation" }, setting: "granted", origin: "http://app.localhost" });
    await session.send("Emulation.setGeolocationOverride", { latitude: 52.5201, longitude: 13.4049, accuracy: 25 });
    await page.getByRole("button", { name: "Set location" }).click();
    await page.getByRole("button", { name: "Use current location" }).click();
    await page.getByRole("list", { name: "Profiles nearby" }).getByRole("listitem").first().waitFor(wait);

    await openNow();
    await expect.poll(() => card("Coffee near the park").count(), wait).toBe(1);
    // The service lists its anonymous post twice.
    expect(await card("Discreet, visiting for work").count()).toBe(1);
    await expect.poll(() => card("Discreet, visiting for work").getByRole("heading").textContent()).toBe("Anonymous");
    // Cairo's posts are too far away.
    expect(await card("Tea by the Nile").count()).toBe(0);
    await expect.poll(() => card("Face pics only please").count(), wait).toBe(0);
    expect(await card("Last call, leaving soon").count()).toBe(1);

    const all = running.service.requests;
    // The feed itself, not a post's group or requests below it.
    const feed = all.map((r) => /^GET \/api\/v1\/rightnow\/posts(\?|$)/.test(r)).lastIndexOf(true);
    expect(all.slice(0, feed).some((r) => r.startsWith("PUT /api/v1/me/location"))).toBe(true);
    const query = new URL(all[feed]!.slice(4), "https://x").searchParams;
    expect(query.get("spots")).toBe("true");
    expect(query.get("sort")).toBe("distance");
  });

  it("keeps showing a request as sent after the poster refused it", async () => {
    const anonymous = card("Discreet, visiting for work");
    await anonymous.getByRole("button", { name: "Send request" }).click();
    await expect.poll(() => page.getByText("Request sent", { exact: true }).first().isVisible(), wait).toBe(true);
    await expect.poll(() => anonymous.getByRole("button", { name: "Request sent" }).isDisabled(), wait).toBe(true);

    await running.service.control({ op: "right-now", refuse: 7003 });
    expect((await nowState()).requests.find((r) => r.postId === 7003)?.status).toBe("REJECTED");
    // Coming back asks for the sent requests again.
    const before = requests("GET /api/v1/me/rightnow/requests").length;
    await page.getByRole("navigation").getByRole("button", { name: "Browse", exact: true }).click();
    await waitForScreen(page, "/");
    await openNow();
    await expect.poll(() => requests("GET /api/v1/me/rightnow/requests").length, wait).toBeGreaterThan(before);
    await expect.poll(() => card("Discreet, visiting for work").getByRole("button", { name: "Request sent" }).isVisible(), wait).toBe(true);
    expect(await card("Discreet, visiting for work").getByRole("button", { name: "Send request" }).count()).toBe(0);
  });

  it("tells a guest saying they are there from afar that they must be at the session, and takes an arrival time", async () => {
    const lake = card("Lakeside hangout");
    await lake.getByRole("button", { name: "I'm here" }).click(wait);
    await expect.poll(() => page.getByText("You can only say you're there once you're at the group session.").isVisible(), wait).toBe(true);
    const here = requests("PUT /api/v1/rightnow/posts/7005/attendance");
    expect(here.length).toBe(1);

    await lake.getByRole("button", { name: "On my way" }).click();
    await page.getByRole("group", { name: "Arrive in" }).getByRole("button", { name: "15 min", exact: true }).click();
    await expect.poll(() => lake.getByRole("status").textContent(), wait).toMatch(/^Arrives \d{1,2}:\d{2}/);
  });

  it("posts anonymously: created hidden, then made discreet, and the session can be ended", async () => {
    await screen().getByRole("button", { name: "New session" }).click();
    const dialog = page.getByRole("dialog", { name: "New session" });
    await dialog.getByLabel("What are you up for?").fill("  Quiet coffee, no names  ");
    await expect.poll(() => dialog.getByText("26/140").isVisible()).toBe(true);
    await dialog.getByRole("switch", { name: "Post anonymously" }).click();
    await dialog.getByRole("button", { name: "Start Now" }).click();
    await expect.poll(() => page.getByText("Session started!").first().isVisible(), wait).toBe(true);

    const state = await nowState();
    const created = state.posts.find((p) => p.text === "Quiet coffee, no names");
    expect(created).toMatchObject({ status: "ACTIVE", discreet: true });
    expect(state.patches.at(-1)).toEqual({ discreet: true, sharedFields: ["AGE", "POSITION"], hidden: false });
    expect(running.service.requests.filter((r) => r === "POST /api/v1/rightnow/posts").length).toBe(1);

    const own = screen().getByRole("region", { name: "Your session" });
    await own.waitFor(wait);
    await own.getByRole("button", { name: "End Session" }).click();
    await page.getByRole("alertdialog").getByRole("button", { name: "End Session" }).click();
    await expect.poll(() => own.isVisible(), wait).toBe(false);
  });

  it("keeps a post hidden and says so when it cannot be made anonymous", async () => {
    await running.service.control({ op: "right-now", failPatches: 1 });
    await screen().getByRole("button", { name: "New session" }).click();
    const dialog = page.getByRole("dialog", { name: "New session" });
    await dialog.getByLabel("What are you up for?").fill("Second try");
    await dialog.getByRole("switch", { name: "Post anonymously" }).click();
    await dialog.getByRole("button", { name: "Start Now" }).click();
    await expect
      .poll(() => page.getByText("Your post was created but kept hidden, because it couldn't be made anonymous. Edit it to try again.").isVisible(), wait)
      .toBe(true);
    const created = (await nowState()).posts.find((p) => p.text === "Second try");
    expect(created).toMatchObject({ status: "HIDDEN", discreet: false });
    await expect.poll(() => screen().getByRole("region", { name: "Your session" }).getByText("Currently hidden").isVisible(), wait).toBe(true);
  });

  it("reports a post about both its parts when none was ticked, and says so when it is reported again", async () => {
    const coffee = card("Coffee near the park");
    await coffee.getByRole("button", { name: "Report", exact: true }).click();
    const dialog = page.getByRole("dialog", { name: "Report this post" });
    await dialog.getByRole("radio", { name: "Harassment or bullying" }).click();
    await dialog.getByLabel("Details").fill("  Rude in the text  ");
    await dialog.getByRole("button", { name: "Send report" }).click();
    await expect.poll(() => page.getByText("Report submitted").first().isVisible(), wait).toBe(true);
    expect((await nowState()).reports["7001:1001"]).toEqual({
      reason: "HARASSMENT_BULLYING",
      comment: "Rude in the text",
      locations: ["RIGHT_NOW_PHOTO", "RIGHT_NOW_TEXT"],
    });

    await coffee.getByRole("button", { name: "Report", exact: true }).click();
    await expect.poll(() => dialog.getByText("Already reported").isVisible(), wait).toBe(true);
    expect(await dialog.getByRole("button", { name: "Send report" }).isDisabled()).toBe(true);
    await dialog.getByRole("button", { name: "Cancel" }).click();
  });

  it("starts a group session with a photo whose thumbnail is the centred square, and takes a guest off it", async () => {
    const own = screen().getByRole("region", { name: "Your session" });
    await own.getByRole("button", { name: "End Session" }).click();
    await page.getByRole("alertdialog").getByRole("button", { name: "End Session" }).click();
    await expect.poll(() => own.isVisible(), wait).toBe(false);

    await screen().getByRole("button", { name: "New session" }).click();
    const dialog = page.getByRole("dialog", { name: "New session" });
    await dialog.getByLabel("What are you up for?").fill("Picnic with friends");
    await dialog.locator('input[type=file][aria-label="Add a photo"]').setInputFiles(photo);
    await dialog.getByRole("img", { name: "Your photo" }).waitFor(wait);
    await dialog.getByRole("switch", { name: "Group session" }).click();
    await dialog.getByRole("button", { name: "Start Now" }).click();
    await expect.poll(() => page.getByText("Session started!").first().isVisible(), wait).toBe(true);

    const state = await nowState();
    expect(state.uploads.at(-1)).toMatchObject({ thumbnailTop: "0", thumbnailBottom: "480", thumbnailLeft: "80", thumbnailRight: "560", rotate: "0" });
    const picnic = state.posts.find((p) => p.text === "Picnic with friends");
    expect(picnic?.media.map((m) => m.mediaId)).toEqual([`rn${state.uploads.length}`]);

    await running.service.control({ op: "right-now", guest: "3002" });
    await screen().getByRole("button", { name: "Refresh", exact: true }).click();
    const guests = own.getByRole("list", { name: "Guests" });
    await guests.getByRole("listitem").first().waitFor(wait);
    await guests.getByRole("listitem").first().getByRole("button", { name: "Remove", exact: true }).click();
    await expect.poll(() => page.getByText("Removed from your group session").first().isVisible(), wait).toBe(true);
    await expect.poll(() => guests.count(), wait).toBe(0);
    const guest = (await nowState()).requests.find((r) => r.postId === picnic?.id && r.profile.profileId === "3002");
    expect(guest?.status).toBe("REJECTED");
  });

  it("plans a session, then refuses a second one that clashes with it or comes on top of it, sending nothing", async () => {
    const own = screen().getByRole("region", { name: "Your session" });
    await own.getByRole("button", { name: "End Session" }).click();
    await page.getByRole("alertdialog").getByRole("button", { name: "End Session" }).click();
    await expect.poll(() => own.isVisible(), wait).toBe(false);

    const dialog = page.getByRole("dialog", { name: "New session" });
    const plan = async (text: string, laterHours: number) => {
      await screen().getByRole("button", { name: "New session" }).click();
      await dialog.getByLabel("What are you up for?").fill(text);
      await dialog.getByRole("switch", { name: "Plan for later" }).click();
      const start = dialog.getByLabel("Start", { exact: true });
      // The field holds local time; move it on in the page so the zone is the page's own.
      const moved = await start.evaluate((input: HTMLInputElement, hours) => {
        const at = new Date(new Date(input.value).getTime() + hours * 3_600_000);
        const two = (n: number) => String(n).padStart(2, "0");
        return `${at.getFullYear()}-${two(at.getMonth() + 1)}-${two(at.getDate())}T${two(at.getHours())}:${two(at.getMinutes())}`;
      }, laterHours);
      await start.fill(moved);
      await dialog.getByRole("button", { name: "Schedule" }).click();
    };
    const posted = () => running.service.requests.filter((r) => r === "POST /api/v1/rightnow/posts").length;

    await plan("Sauna tomorrow", 20);
    await expect.poll(() => page.getByText(/^Session scheduled for /).first().isVisible(), wait).toBe(true);
    await expect.poll(() => dialog.isVisible(), wait).toBe(false);
    const before = posted();

    await plan("Same evening", 21);
    await expect.poll(() => page.getByText("Another of your sessions runs at that time.").first().isVisible(), wait).toBe(true);
    await dialog.getByRole("button", { name: "Cancel", exact: true }).click();

    await plan("Much later", 30);
    await expect.poll(() => page.getByText("You already have a session planned.").first().isVisible(), wait).toBe(true);
    expect(posted()).toBe(before);
  });

  it("follows the own session from another device without the Now screen: stored at start, kept when the look fails, cleared after a reconnection once none runs", async () => {
    const accent = () => page.evaluate(() => document.documentElement.style.getPropertyValue("--app-accent-gradient"));
    const looks = () => requests("GET /api/v1/me/rightnow/post").length;
    const restart = async () => {
      await page.goto(appUrl("/"));
      await waitForScreen(page, "/");
    };

    // Started on the phone an hour long: the grid wears the Now colour after a restart.
    await running.service.control({ op: "right-now", ownRunning: 3600 });
    await restart();
    await expect.poll(accent, wait).toBe("var(--right-now)");

    // Stored, not only held: the next start's look fails and the colour stays, with no word on screen.
    await running.service.control({ op: "fail", method: "GET", path: "/api/v1/me/rightnow/post", status: 500, times: 0 });
    const before = looks();
    await restart();
    await expect.poll(looks, wait).toBeGreaterThan(before);
    await expect.poll(() => running.consoleTail().some((line) => line.includes("[right-now] own session not synchronised")), wait).toBe(true);
    expect(await accent()).toBe("var(--right-now)");
    expect(await page.getByText("Could not load session data").count()).toBe(0);
    await running.service.control({ op: "clear" });

    // Ended on the phone while this device was offline: back online, the colour goes.
    await page.context().setOffline(true);
    await running.service.control({ op: "right-now", ownRunning: 0 });
    await page.context().setOffline(false);
    await expect.poll(accent, { timeout: 30_000 }).toBe("var(--accent)");
  }, 120_000);
});
