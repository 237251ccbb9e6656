import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import type { RunningApp } from "../support/app";
import { appForSuite } from "../support/suite";
import { appUrl } from "../support/user";
import { accounts } from "../support/world";

// Through the shipped app: the developer screen's previews of one-off screens, which only
// close when left; and the program-update prompt listing what changed between the running
// build and the newest release, from the code host's compare answer on the fake download
// host, saying so when that list cannot be had.

let running: RunningApp;
let page: Page;

appForSuite(
  (started) => {
    running = started;
    page = started.page;
  },
  { account: accounts.alex },
);

const prompt = () => page.locator('[data-gate="app-update"]');
const compares = () => running.service.requests.filter((r) => r.startsWith("GET /repos/"));

const commit = (sha: string, message: string, login: string | null, parents = 1) => ({
  sha,
  commit: { message, author: { name: `${login ?? "Someone"} Example`, date: "2026-12-01T10:00:00Z" } },
  author: login ? { login } : null,
  parents: Array.from({ length: parents }, (_, i) => ({ sha: `p${i}` })),
});

describe("the developer screen's previews", () => {
  it("shows each ban screen and the expired session with sample data, and leaving only closes it", async () => {
    await page.evaluate(() => {
      const record = JSON.parse(localStorage.getItem("app_preferences") ?? "{}") as Record<string, unknown>;
      localStorage.setItem("app_preferences", JSON.stringify({ ...record, developerMode: true }));
    });
    await page.goto(appUrl("/settings"));
    const home = page.locator('[data-screen="/settings"]');
    await home.getByText("Developer mode is on").waitFor();
    await home.getByRole("link", { name: /Developer Options/ }).click();
    const screen = page.locator('[data-screen="/settings/developer"]');
    await screen.waitFor();
    const cases = [
      // preview, its heading, the button that leaves it
      ["Ban Screen", "Account Banned", "Sign Out"],
      ["Underage Ban Screen", "Underage Account", "Sign Out"],
      ["Timed Ban Screen", "Temporarily Banned", "Sign Out"],
      ["Token Expired Screen", "Session Expired", "Sign In Again"],
    ] as const;
    for (const [preview, heading, leave] of cases) {
      await screen.getByRole("button", { name: preview, exact: true }).click();
      const shown = page.getByRole("dialog", { name: preview });
      await shown.getByRole("heading", { name: heading }).waitFor();
      await shown.getByRole("button", { name: leave, exact: true }).click();
      await shown.waitFor({ state: "detached" });
    }
    // The agreement preview waits for the box like the real one; Escape closes it too.
    await screen.getByRole("button", { name: "Ban Agreement Screen", exact: true }).click();
    const agreement = page.getByRole("dialog", { name: "Ban Agreement Screen" });
    await agreement.getByRole("heading", { name: "Agreement Required" }).waitFor();
    expect(await agreement.getByRole("button", { name: "Accept & Continue" }).isDisabled()).toBe(true);
    await page.keyboard.press("Escape");
    await agreement.waitFor({ state: "detached" });

    // Still signed in, on the developer screen, and nothing reached the service.
    expect(running.service.requests.filter((r) => r.includes("/ban/agreement") || r.includes("/auth/logout"))).toEqual([]);
    await screen.waitFor();
  });


  it("asks the check-up question with a sample month, and saves nothing", async () => {
    const screen = page.locator('[data-screen="/settings/developer"]');
    const before = running.service.requests.length;
    await screen.getByRole("button", { name: "Test Reminder", exact: true }).click();
    const question = page.getByRole("dialog", { name: "Time for a check-up?" });
    await expect.poll(() => question.getByLabel("Month of your last test").inputValue()).toMatch(/^\d{4}-\d{2}$/);
    await question.getByRole("button", { name: "Save", exact: true }).click();
    await question.waitFor({ state: "detached" });
    expect(running.service.requests.slice(before).filter((r) => r.startsWith("PATCH"))).toEqual([]);
    await screen.waitFor();
  });

  it("previews the share picker over sample chats, and sends nothing", async () => {
    const screen = page.locator('[data-screen="/settings/developer"]');
    const before = running.service.requests.length;
    await screen.getByRole("button", { name: "Share Picker", exact: true }).click();
    const picker = page.getByRole("dialog", { name: "Share Robin" });
    await picker.getByText("Hiking crew").waitFor();
    await picker.getByRole("switch", { name: "Favorites only" }).click();
    await expect.poll(() => picker.getByText("Mira").count()).toBe(0);
    expect(await picker.getByText("Kai").count()).toBe(1);
    await picker.getByRole("button", { name: "Cancel", exact: true }).click();
    await picker.waitFor({ state: "detached" });
    expect(running.service.requests.slice(before).filter((r) => r.startsWith("POST"))).toEqual([]);
    await screen.waitFor();
  });

  it("draws every profile photo as a stand-in while demo pictures are on", async () => {
    const demo = () => page.locator('[data-screen="/settings/developer"]').getByRole("switch", { name: "Demo Profile Pictures" });
    const views = async () => {
      await page.goto(appUrl("/interest?tab=views"));
      const rows = page.locator('[data-screen="/interest"] .it-item');
      await rows.first().waitFor();
      return rows;
    };
    await demo().click();
    await expect.poll(() => demo().getAttribute("aria-checked")).toBe("true");
    const drawn = (await views()).locator('img[src^="data:image/svg+xml"]');
    await expect.poll(() => drawn.count()).toBeGreaterThan(0);
    // The inbox's direct chats show their partner's photo too.
    await page.goto(appUrl("/chat"));
    await expect.poll(() => page.locator('.chat-row img[src^="data:image/svg+xml"]').count()).toBeGreaterThan(0);

    await page.goto(appUrl("/settings/developer"));
    await demo().click();
    await expect.poll(() => demo().getAttribute("aria-checked")).toBe("false");
    expect(await (await views()).locator('img[src^="data:image/svg+xml"]').count()).toBe(0);
    await page.goto(appUrl("/settings/developer"));
  });

  it("previews the glass bottom bar, kept across a reload until switched off", async () => {
    const screen = page.locator('[data-screen="/settings/developer"]');
    const glass = screen.getByRole("switch", { name: "iOS Bottom Bar" });
    const bar = page.getByRole("navigation", { name: "Navigation" });
    // A narrow window, where the navigation is a bottom bar rather than a rail.
    await page.setViewportSize({ width: 480, height: 800 });
    await glass.click();
    await expect.poll(() => bar.getAttribute("data-glass")).toBe("");
    await page.reload();
    await expect.poll(() => glass.getAttribute("aria-checked")).toBe("true");
    await expect.poll(() => bar.getAttribute("data-glass")).toBe("");
    await glass.click();
    await expect.poll(() => bar.getAttribute("data-glass")).toBeNull();
    await page.setViewportSize({ width: 1280, height: 800 });
  });
});

describe("the change list of an update prompt", () => {
  it("lists the commits between the running build and the newest release", async () => {
    await running.service.control({
      op: "releases",
      releases: [
        { name: "Qarvo v99.1.0 (abcdef1)", html_url: "https://example.test/r/99.1.0", draft: false, prerelease: false, published_at: "2026-12-01T00:00:00Z", assets: [] },
      ],
    });
    await running.service.control({
      op: "compare",
      total: 5,
      commits: [
        commit("1111111aaaa", "Faster inbox paging\n\nThe long story.", "ann"),
        commit("2222222bbbb", "Merge branch 'maps'", null, 2),
        commit("3333333cccc", "Fix the map pin", "bo"),
      ],
    });
    // The next start of the page finds the release on its own.
    await page.reload();
    await prompt().getByRole("heading", { name: "New version available" }).waitFor();
    const changes = prompt().getByRole("region", { name: "What's changed" });
    await changes.getByText("Faster inbox paging").waitFor();
    expect(await changes.getByRole("listitem").allTextContents()).toEqual([
      "Faster inbox paging1111111 · ann",
      "Merge branch 'maps'2222222 · Someone Example",
      "Fix the map pin3333333 · bo",
    ]);
    expect(await changes.getByRole("listitem").nth(1).getByLabel("Merge").count()).toBe(1);
    await prompt().getByText("And 2 more").waitFor();
    // From the program's own commit to the release's.
    expect(compares().at(-1)).toMatch(/^GET \/repos\/[\w-]+\/[\w-]+\/compare\/[0-9a-f]{7}\.\.\.abcdef1\?per_page=250$/);
  });

  it("says the list could not be loaded, and loads it on retry", async () => {
    await running.service.control({ op: "compare", status: 500 });
    await page.reload();
    await prompt().getByRole("heading", { name: "New version available" }).waitFor();
    await prompt().getByText("Couldn't load the list of changes.").waitFor();

    await running.service.control({ op: "compare", commits: [commit("4444444dddd", "Back again", "cy")] });
    await prompt().getByRole("button", { name: "Try again" }).click();
    await prompt().getByText("Back again").waitFor();
  });
});
