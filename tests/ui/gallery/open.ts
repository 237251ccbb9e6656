import type { Page } from "playwright-core";
import { appUrl } from "../support/user";

// Within the app as its own links move: the router follows the history, the page stays.
export async function navigate(page: Page, path: string): Promise<void> {
  if (!page.url().startsWith(appUrl("/"))) return void (await page.goto(appUrl(path)));
  await page.evaluate((to) => {
    history.pushState(null, "", to);
    dispatchEvent(new PopStateEvent("popstate"));
  }, path);
}

// A row's way to its screen when nothing it or the rows before it did needs reading anew: a
// page load costs the app's whole start, a move within the app only the screen's own mount.
// The screen already shown would stay mounted with its state (a filter set, a focus left
// where a sheet closed, a scroll), so that one is loaded afresh. A row that changed the world
// or the stored state first, or follows one that undid such a change on leaving, opens with
// `page.goto` instead: the app's caches would otherwise show the screen as it was. So does
// a row whose screen lays out or focuses otherwise when mounted within the app.
export async function open(page: Page, path: string): Promise<void> {
  const shown = new URL(page.url());
  const target = new URL(appUrl(path));
  if (shown.origin === target.origin && shown.pathname === target.pathname && shown.search === target.search) {
    await page.goto(target.href);
    return;
  }
  // A new document has no pointer over it until the pointer moves; the one left where the
  // last row clicked would show whatever the new screen puts there hovered.
  await page.mouse.move(-1, -1);
  await navigate(page, path);
}
