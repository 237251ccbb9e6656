import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import type { RunningApp } from "../support/app";
import { appForSuite } from "../support/suite";
import { waitForScreen } from "../support/user";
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
  requests: { postId: number; status: string }[];
  posts: { id: number; status: string; discreet: boolean; text: string }[];
}
const nowState = async () => (await running.service.control({ op: "right-now" })) as unknown as NowState;

async function openNow() {
  await page.getByRole("navigation").getByRole("button", { name: "Right Now", exact: true }).click();
  await waitForScreen(page, "/right-now");
  await posts().waitFor(wait);
}

describe("right now", () => {
  it("moves the own position first, then lists the posts around, a post delivered twice only once", async () => {
    await waitForScreen(page, "/");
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
});
