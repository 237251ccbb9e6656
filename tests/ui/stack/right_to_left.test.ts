import type { Locator, Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { appForSuite } from "../support/suite";
import { waitForScreen } from "../support/user";
import { accounts } from "../support/world";

// Arabic through the shipped app: chosen on the regional screen, the page turns right to
// left, the back arrow turns round with it while the layout mirrors, and a Latin name put
// into a translated sentence sits in its own isolate so it keeps its order in Arabic text.
// Only what the direction decides is checked here, never an Arabic wording.

let page: Page;

appForSuite(
  (started) => {
    page = started.page;
  },
  { account: accounts.alex },
);

const FSI = "\u2068";
const PDI = "\u2069";

const documentDirection = () => page.evaluate(() => ({ dir: document.documentElement.dir, lang: document.documentElement.lang }));
const box = async (l: Locator) => (await l.boundingBox())!;

async function openRegional() {
  await page.getByRole("button", { name: "Settings" }).first().click();
  await page.locator('[data-screen="/settings"]').getByRole("link", { name: "Regional", exact: true }).click();
  const screen = page.locator('[data-screen="/settings/regional"]');
  await screen.getByRole("combobox", { name: "Language" }).waitFor();
  return screen;
}

describe("Arabic, right to left", () => {
  it("turns the page, the layout and the back arrow round, and keeps a Latin name whole in a sentence", async () => {
    const screen = await openRegional();
    const back = screen.locator(".k-screen-back");
    const title = screen.getByRole("heading", { level: 1 });
    const arrowScale = () => back.locator("svg").evaluate((svg) => getComputedStyle(svg).scale);

    // English first: left to right, the back button before the title on the left, the arrow as drawn.
    expect(await documentDirection()).toEqual({ dir: "ltr", lang: "en-US" });
    expect(await arrowScale()).toBe("none");
    expect((await box(back)).x).toBeLessThan((await box(title)).x);

    // The language list names each language in itself once its catalogue is in, else by its tag.
    await screen.getByRole("combobox", { name: "Language" }).click();
    await page.getByRole("option", { name: /^ar-EG$|مصر/ }).click();

    await expect.poll(documentDirection).toEqual({ dir: "rtl", lang: "ar-EG" });
    // The arrow is turned to point right, and the button stands on the right of the title.
    await expect.poll(arrowScale).toBe("-1 1");
    await expect.poll(async () => (await box(back)).x > (await box(title)).x + (await box(title)).width - 1).toBe(true);
    // Direction-free icons stay as drawn: the language select's chevron points down either way.
    expect(await screen.getByRole("combobox").first().locator("svg").first().evaluate((svg) => getComputedStyle(svg).scale)).toBe("none");

    // The inbox's row actions read "Actions for Sam" in a sentence of the page's language:
    // the name inside it is isolated, whichever language's words surround it.
    await page.locator('[data-nav="inbox"]').click();
    await waitForScreen(page, "/chat");
    const samRow = page.getByRole("listitem", { name: "Sam", exact: true });
    await samRow.waitFor({ timeout: 20_000 });
    const actions = samRow.locator('button[aria-haspopup="menu"]');
    expect(await actions.getAttribute("aria-label")).toContain(`${FSI}Sam${PDI}`);
    // The row's name and preview are isolated from the row around them.
    expect(await samRow.locator(".chat-row-name bdi").textContent()).toBe("Sam");
    expect(await samRow.locator(".chat-row-preview bdi").textContent()).toBe("See you at the lake?");
    // The list itself mirrors: the photo is on the right of the name.
    expect((await box(samRow.locator(".k-avatar"))).x).toBeGreaterThan((await box(samRow.locator(".chat-row-name"))).x);
  });
});
