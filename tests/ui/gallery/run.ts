import type { CDPSession } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { mkdirSync, rmSync } from "node:fs";
import { join } from "node:path";
import { artefactDir } from "../support/browser";
import { openApp, type RunningApp } from "../support/app";
import { followSystemScheme, passOnboarding, signIn } from "../support/user";
import { accounts } from "../support/world";
import { accessibilityFaults, drawn, fileName, focusFaults, layoutFaults, mirrorFaults, overflowFaults, settle, showScheme, sizes, takePicture, writeIndex, type AxeRules, type Scheme, type Shot } from "./capture";
import { navigate } from "./open";
import type { GalleryContext, GalleryScreen } from "./screens";

// The screen gallery: the shipped app against the fake service's world, signed in through
// the real screens, every screen pictured in light and dark at two sizes under
// <build>/test-artefacts/ui/gallery/<run>/ (index.html shows them side by side), and axe run
// on each in both schemes. A serious or critical violation fails that screen's test. The
// rows go in a few runs, each a test file with its own app and world, so they spread over
// the test run instead of being its longest single step.

export interface GalleryRun {
  // Pictured before signing in.
  signedOut?: GalleryScreen[];
  // Pictured signed in as Alex.
  signedIn: GalleryScreen[];
  // Last: they end the session.
  sessionEnd?: GalleryScreen[];
  // The run in another language: signed in, `prepare` readies the world in English (the
  // helpers find English labels), then the page switches to `locale` and every screen is
  // also checked for texts that do not fit at the smaller size. A right-to-left language is
  // also checked, at both sizes, for landmarks and icons that did not mirror.
  language?: { locale: string; prepare?: (ctx: GalleryContext) => Promise<void>; rightToLeft?: boolean };
}

// What the run's page shows between rows: a row's navigations keep the emulated scheme and
// the viewport.
interface Shown {
  devtools: CDPSession;
  scheme?: Scheme;
}

export function galleryRun(name: string, rows: GalleryRun): void {
  let running: RunningApp;
  let shown: Shown;
  const dir = join(artefactDir(), "gallery", name);
  const shots: Shot[] = [];
  const faults = new Map<string, string[]>();

  beforeAll(async () => {
    rmSync(dir, { recursive: true, force: true });
    mkdirSync(dir, { recursive: true });
    running = await openApp("signed-out", { pointer: "mouse" });
    await passOnboarding(running.page);
    await followSystemScheme(running.page);
    shown = { devtools: await running.page.context().newCDPSession(running.page) };
  });

  afterAll(async () => {
    writeIndex(dir, shots, faults);
    await running?.close();
  });

  const visitOne = ([, screen]: readonly [string, GalleryScreen]) =>
    visit(running, shown, dir, shots, faults, screen, rows.language !== undefined, rows.language?.rightToLeft === true);
  const table = (screens: GalleryScreen[]) => screens.map((s) => [s.name, s] as const);

  describe(`the screen gallery, ${name}`, () => {
    if (rows.signedOut?.length) {
      describe("signed out", () => {
        it.for(table(rows.signedOut ?? []))("%s", visitOne);
      });
    }
    describe("signed in as Alex", () => {
      beforeAll(async () => {
        await signIn(running.page, accounts.alex);
        const language = rows.language;
        if (language) {
          await language.prepare?.({ page: running.page, service: running.service });
          await running.page.evaluate((tag) => localStorage.setItem("i18nextLng", tag), language.locale);
          await running.page.reload();
          await running.page.waitForFunction((tag) => document.documentElement.lang === tag, language.locale);
        }
      });
      it.for(table(rows.signedIn))("%s", visitOne);
      if (rows.sessionEnd?.length) it.for(table(rows.sessionEnd))("%s", visitOne);
    });
  });
}

async function visit(
  running: RunningApp,
  shown: Shown,
  dir: string,
  shots: Shot[],
  faults: Map<string, string[]>,
  screen: GalleryScreen,
  checkOverflow = false,
  checkMirror = false,
): Promise<void> {
  const { page, service } = running;
  // A row ends at the larger size unless it failed halfway.
  const size = page.viewportSize();
  if (size?.width !== sizes[0].width || size.height !== sizes[0].height) await page.setViewportSize(sizes[0]);
  // The shown address gains a query the app never reads, so that any address `reach` opens
  // is another document. Leaving for about:blank did that too, but the app's next load then
  // came in a new renderer, which had neither its files nor their compiled code.
  if (screen.fresh) await page.evaluate(() => history.replaceState(history.state, "", "?left"));
  try {
    if (screen.reach) await screen.reach({ page, service });
    else await navigate(page, screen.path);
    // The first shown of what `ready` names: a row may name one of a list, and a screen may
    // hold a sheet drawn ahead out of sight.
    await page
      .locator(screen.ready ?? `[data-screen="${screen.path}"]`)
      .filter({ visible: true })
      .first()
      .waitFor();
  } catch (e) {
    // What was shown instead, for whoever reads the failure.
    await page.screenshot({ path: join(dir, `failed-${fileName(shots.length + 1, screen.name, "light", sizes[0])}`) }).catch(() => {});
    throw e;
  }
  await page.evaluate(() => document.fonts.ready);

  const shot: Shot = { name: screen.name, path: screen.path, files: {} };
  shots.push(shot);
  const found: string[] = [];
  const picture = async (scheme: Scheme, size: (typeof sizes)[number]) => {
    const file = fileName(shots.length, screen.name, scheme, size);
    await takePicture(page, shown.devtools, join(dir, file));
    shot.files[`${scheme}-${size.width}x${size.height}`] = file;
  };
  const check = async (scheme: Scheme, rules: AxeRules) => found.push(...(await accessibilityFaults(page, rules)).map((f) => `[${scheme}] ${f}`));
  // The four pictures in the order that redraws the page least: each relayout and scheme
  // switch is a full style, layout and paint of the screen. The scheme shown already goes
  // first, at the larger size (where the screen was reached and axe runs), then the smaller
  // size, the other scheme there, and the larger size again, where the next row begins in
  // that scheme. A screen thus switches its scheme once and resizes twice.
  const [first, second]: Scheme[] = shown.scheme === "dark" ? ["dark", "light"] : ["light", "dark"];
  // The pointer may come to rest over another element at the new size, whose hover
  // transition has to end before the picture.
  const resize = async (size: (typeof sizes)[number]) => {
    await page.setViewportSize(size);
    await drawn(page);
    await settle(page);
  };
  const layout = async (size: (typeof sizes)[number]) => found.push(...(await layoutFaults(page)).map((f) => `[${size.width}x${size.height}] ${f}`));
  await showScheme(page, first, shown.scheme);
  shown.scheme = first;
  await picture(first, sizes[0]);
  await check(first, "all");
  await layout(sizes[0]);
  if (checkMirror) found.push(...(await mirrorFaults(page)).map((f) => `[${sizes[0].width}x${sizes[0].height}] ${f}`));
  await resize(sizes[1]);
  await picture(first, sizes[1]);
  await layout(sizes[1]);
  if (checkOverflow) found.push(...(await overflowFaults(page)).map((f) => `[${sizes[1].width}x${sizes[1].height}] ${f}`));
  if (checkMirror) found.push(...(await mirrorFaults(page)).map((f) => `[${sizes[1].width}x${sizes[1].height}] ${f}`));
  await showScheme(page, second, first);
  shown.scheme = second;
  await picture(second, sizes[1]);
  await resize(sizes[0]);
  await picture(second, sizes[0]);
  await check(second, "colours");
  // Last, as the keys move the focus (and may scroll) the screen the pictures showed.
  found.push(...(await focusFaults(page)));
  if (found.length) faults.set(screen.name, found);
  await screen.leave?.({ page, service });
  expect(await page.locator("#crash-overlay").count()).toBe(0);
  expect(found, `axe, the focus check and the layout check${checkOverflow ? " and the overflow check" : ""}${checkMirror ? " and the mirror check" : ""} on "${screen.name}":\n${found.join("\n")}`).toEqual([]);
}
