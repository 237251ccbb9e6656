import type { Page } from "playwright-core";
import { spawnSync } from "node:child_process";
import { join } from "node:path";
import { afterEach, describe, expect, it } from "vitest";
import type { RunningApp } from "../support/app";
import { artefactDir } from "../support/browser";
import { appForSuite } from "../support/suite";
import { appUrl } from "../support/user";
import { accounts } from "../support/world";

// Interest and the health tracker through the shipped app, signed in as Alex: a new
// profile view shows in /interest with its unseen count, which clears once the tab is
// opened and stays cleared across a reload; an entry's quick actions reach the service, a
// refresh and the person's own tap bring new entries, the views switch to a grid; once the person agrees, the tracker uploads
// what an older version kept on the device exactly once, and a logged dose changes the protection status.

let running: RunningApp;
let page: Page;

appForSuite(
  (started) => {
    running = started;
    page = started.page;
  },
  { account: accounts.alex },
);

afterEach(async (ctx) => {
  if (ctx.task.result?.state === "fail")
    await page.screenshot({ path: join(artefactDir(), `stack-interest-health-${ctx.task.name.slice(0, 40)}.png`) }).catch(() => {});
});

const wait = { timeout: 30_000 };
const interest = () => page.locator('[data-screen="/interest"]');
const tracker = () => page.locator('[data-screen="/settings/sexual-health"]');
const tab = (name: string) => interest().getByRole("tab", { name: new RegExp(`^${name}`) });

function sqlite(file: string, sql: string): string {
  const r = spawnSync("/usr/bin/sqlite3", ["-cmd", ".timeout 10000", file, sql], { encoding: "utf8" });
  if (r.status !== 0) throw new Error(`sqlite3 failed: ${r.stderr}`);
  return r.stdout.trim();
}

async function profileFile(): Promise<string> {
  const dir = await page.evaluate(
    () => (window as unknown as { __QARVO_SHELL__: { invoke: (c: string, a: unknown) => Promise<string> } }).__QARVO_SHELL__.invoke("plugin:path|resolve_directory", { directory: 14 }),
  );
  return join(dir, "chat-1001.sqlite3");
}

describe("interest", () => {
  it("shows a new view with its unseen count, which clears once the tab is opened", async () => {
    const { displayName } = (await running.service.control({ op: "interest-view", from: "3030" })) as { displayName: string };
    expect(displayName).not.toBe("");

    await page.getByRole("button", { name: "Interest", exact: true }).click();
    await interest().getByRole("heading", { level: 1, name: "Interest" }).waitFor(wait);
    // Three seeded views, one locked view and the new one, none seen before.
    await expect.poll(() => tab("Views").textContent(), wait).toBe("Views5");

    await tab("Views").click();
    const rows = interest().locator(".it-item");
    await expect.poll(() => rows.first().textContent(), wait).toContain(displayName);
    await expect.poll(() => tab("Views").textContent(), wait).toBe("Views");
    // The locked view is marked and cannot be opened.
    const locked = interest().locator('.it-item[data-profile^="preview:"]');
    expect(await locked.textContent()).toContain("Locked");
    expect(await locked.getByRole("button").count()).toBe(0);
    expect(page.url()).toBe(appUrl("/interest?tab=views"));

    // The seen time is kept in the profile database: after a reload only the newer view counts.
    // The tab clears before the time is written, and the page load below would drop a write
    // still queued.
    const file = await profileFile();
    await expect
      .poll(() => sqlite(file, "SELECT json_extract(value, '$.interestViews') IS NOT NULL FROM settings WHERE key = 'seen-state'"), wait)
      .toBe("1");
    await running.service.control({ op: "interest-view", from: "3031" });
    await page.goto(appUrl("/interest?tab=taps"));
    await interest().locator(".it-item").first().waitFor(wait);
    await expect.poll(() => tab("Views").textContent(), wait).toBe("Views1");
  });
});

describe("interest entries", () => {
  const row = (id: string) => interest().locator(`.it-item[data-profile="${id}"]`);
  const menuItem = (name: string) => page.getByRole("menuitem", { name, exact: true });
  const called = (request: string) => expect.poll(() => running.service.requests.includes(request), wait).toBe(true);

  it("marks seen sent taps, and a refresh or the person's own tap brings new entries", async () => {
    await page.goto(appUrl("/interest?tab=sent"));
    await expect.poll(() => row("3001").textContent(), wait).toContain("Seen by recipient");
    await row("3020").waitFor(wait);
    expect(await row("3020").textContent()).not.toContain("Seen by recipient");

    // A tap that arrives while the list is shown comes in with the refresh button.
    await tab("Taps").click();
    await row("3000").waitFor(wait);
    await running.service.control({ op: "interest-tap", from: "3040", type: 2 });
    await interest().getByRole("button", { name: "Refresh", exact: true }).click();
    await expect.poll(() => row("3040").textContent(), wait).toContain("Looking");
    // Pulling the list down past its top (a wheel turned upwards there) does the same.
    await running.service.control({ op: "interest-tap", from: "3041", type: 0 });
    await row("3040").hover();
    await page.mouse.wheel(0, -400);
    await expect.poll(() => row("3041").textContent(), wait).toContain("Friendly");

    // A tap sent from a profile opened here shows under Sent on coming back.
    await row("3002").locator("button.it-row").click();
    const profile = page.locator('[data-screen="/profile"]');
    await profile.getByRole("button", { name: "Tap", exact: true }).click(wait);
    await page.getByText("Tap sent").waitFor(wait);
    await profile.getByRole("button", { name: "Close profile", exact: true }).click();
    await tab("Sent").click(wait);
    await expect.poll(() => row("3002").textContent(), wait).toContain("Hot");
  });

  it("offers message, favourite, hide and block on a right click, a long press or the actions button", async () => {
    await page.goto(appUrl("/interest?tab=taps"));
    await row("3003").waitFor(wait);

    await row("3003").click({ button: "right" });
    await menuItem("Favourite").click(wait);
    await called("PUT /api/v1/profiles/3003/favorite");
    await row("3003").click({ button: "right" });
    await menuItem("Remove from favourites").waitFor(wait);
    await page.keyboard.press("Escape");

    // Held down, the entry opens its actions instead of the profile.
    await row("3003").locator(".it-row").hover();
    await page.mouse.down();
    await menuItem("Hide").waitFor(wait);
    await page.mouse.up();
    await menuItem("Hide").click();
    await called("PUT /api/v1/profiles/3003/hide");
    expect(page.url()).toBe(appUrl("/interest?tab=taps"));

    await row("3004").getByRole("button", { name: /^Actions for / }).click();
    await menuItem("Block").click(wait);
    await page.getByRole("alertdialog").getByRole("button", { name: "Block", exact: true }).click(wait);
    await called("PUT /api/v1/profiles/3004/block");
    await expect.poll(() => row("3004").textContent(), wait).toContain("Blocked");

    await row("3000").click({ button: "right" });
    await menuItem("Message").click(wait);
    await expect.poll(() => new URL(page.url()).searchParams.get("targetProfileId"), wait).toBe("3000");
  });

  it("shows the views as a grid with every entry, and remembers the choice", async () => {
    await page.goto(appUrl("/interest?tab=views"));
    const listed = interest().locator("ul.it-list > .it-item");
    await listed.first().waitFor(wait);
    const count = await listed.count();
    await interest().getByRole("button", { name: "Grid", exact: true }).click();
    await expect.poll(() => interest().locator("ul.it-grid > .it-item").count(), wait).toBe(count);
    await expect.poll(() => interest().getByRole("button", { name: "Grid", exact: true }).getAttribute("aria-pressed"), wait).toBe("true");
    await page.reload();
    await expect.poll(() => interest().locator("ul.it-grid > .it-item").count(), wait).toBe(count);
    await interest().getByRole("button", { name: "List", exact: true }).click();
    await expect.poll(() => listed.count(), wait).toBe(count);
  });

  it("shows the developer's demo entries in place of the service's lists, marked, asking the service nothing and opening nothing", async () => {
    const developer = page.locator('[data-screen="/settings/developer"]').getByRole("radiogroup", { name: "Interest demo data" });
    await page.evaluate(() => {
      const record = JSON.parse(localStorage.getItem("app_preferences") ?? "{}") as Record<string, unknown>;
      localStorage.setItem("app_preferences", JSON.stringify({ ...record, developerMode: true }));
    });
    const level = async (name: string) => {
      await page.goto(appUrl("/settings/developer"));
      await developer.getByRole("radio", { name }).click(wait);
      await expect.poll(() => developer.getByRole("radio", { name }).getAttribute("aria-checked"), wait).toBe("true");
    };
    // The sent taps are the screen's own ask (the navigation's dot reads the received taps and the views).
    const lists = () => running.service.requests.filter((r) => r.startsWith("GET /api/v1/me/taps?") && r.includes("direction=sent")).length;
    const rows = () => interest().getByRole("list", { name: "Taps" }).getByRole("listitem");
    const mark = () => interest().getByRole("status").filter({ hasText: "Demo data" });

    await level("2: one full page");
    const before = lists();
    await page.goto(appUrl("/interest?tab=taps"));
    await mark().waitFor(wait);
    expect(await mark().textContent()).toContain("None of it comes from the service or goes to it");
    // One full page of made-up entries, each marked, none a button to a profile or its actions.
    await expect.poll(() => rows().count(), wait).toBe(30);
    await expect.poll(() => rows().first().textContent(), wait).toMatch(/Demo profile 1(?!\d)/);
    expect(await rows().getByText("Demo", { exact: true }).count()).toBe(30);
    expect(await rows().getByRole("button").count()).toBe(0);
    expect(lists()).toBe(before);
    await page.screenshot({ path: join(artefactDir(), "stack-interest-demo.png") });

    await level("Off");
    await page.goto(appUrl("/interest?tab=taps"));
    await expect.poll(() => rows().count(), wait).toBeGreaterThan(0);
    expect(await mark().count()).toBe(0);
    expect(await interest().getByText(/^Demo profile/).count()).toBe(0);
    expect(lists()).toBeGreaterThan(before);
  });
});

describe("the health tracker", () => {
  it("uploads the entries kept on the device once, then logs a dose and shows the protection", async () => {
    const file = await profileFile();
    await expect.poll(() => sqlite(file, "SELECT count(*) FROM sqlite_schema WHERE name = 'sexual_health_prep_doses'"), wait).toBe("1");
    const day = 86_400_000;
    const now = Date.now();
    sqlite(
      file,
      [8, 9, 10]
        .map((d) => `INSERT INTO sexual_health_prep_doses VALUES ('old-${d}', ${now - d * day}, 'daily', 'daily', NULL, ${now - d * day});`)
        .join(" ") +
        ` INSERT INTO sexual_health_encounters VALUES ('enc-1', ${now - 9 * day}, NULL, 'Robin', '["Condom"]', 'old note', NULL, ${now - 9 * day});` +
        ` INSERT INTO settings (key, value) VALUES ('sexualHealthPrepMode', '"daily"') ON CONFLICT(key) DO UPDATE SET value = excluded.value;`,
    );

    await page.getByRole("button", { name: "Settings", exact: true }).click();
    await page.locator('[data-screen="/settings"]').getByRole("link", { name: "Sexual Health", exact: true }).click();
    // Nothing is sent before the person agrees to the tracker.
    await tracker().getByRole("heading", { name: "Health tracker" }).waitFor(wait);
    expect(((await running.service.control({ op: "health" })) as { imports: unknown[] }).imports).toHaveLength(0);
    await tracker().getByRole("button", { name: "Agree", exact: true }).click();
    await tracker().getByText("1 encounters · 3 doses").waitFor(wait);
    await tracker().getByText("Robin").waitFor(wait);

    const state = async () => (await running.service.control({ op: "health" })) as { imports: { doses: { date: string }[] }[]; doses: { date: string }[] };
    const first = await state();
    expect(first.imports).toHaveLength(1);
    expect(first.imports[0].doses).toHaveLength(3);
    expect(sqlite(file, "SELECT (SELECT count(*) FROM sexual_health_prep_doses) + (SELECT count(*) FROM sexual_health_encounters)")).toBe("0");
    expect(sqlite(file, "SELECT value FROM settings WHERE key = 'sexualHealthPrepMode'")).toBe("null");

    await tracker().getByRole("tab", { name: /^PrEP/ }).click();
    await tracker().getByRole("status").filter({ hasText: "Not protected" }).waitFor(wait);
    await tracker().getByRole("button", { name: "Log today's dose" }).click();
    await tracker().getByRole("status").filter({ hasText: "Building" }).waitFor(wait);
    await tracker().getByRole("button", { name: "Already logged" }).waitFor(wait);
    const today = await page.evaluate(() => {
      const d = new Date();
      return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, "0")}-${String(d.getDate()).padStart(2, "0")}`;
    });
    expect((await state()).doses.map((d) => d.date)).toContain(today);

    // Leaving and coming back sends nothing again.
    await page.getByRole("button", { name: "Settings", exact: true }).click();
    await page.locator('[data-screen="/settings"]').getByRole("link", { name: "Sexual Health", exact: true }).click();
    await tracker().getByText("1 encounters · 4 doses").waitFor(wait);
    expect((await state()).imports).toHaveLength(1);
  });
});
