import type { CDPSession, Page } from "playwright-core";
import { readFileSync, writeFileSync } from "node:fs";
import { join, resolve } from "node:path";

// What the gallery does at each screen: pictures in both schemes at both sizes, and axe's
// verdict in each scheme (contrast differs between them; the layout checks do not between
// sizes, so axe runs at the larger one only). The scheme changes only colours: the same
// screen's elements, names and roles are checked once, its colours in both.

export const sizes = [
  { width: 1280, height: 800 },
  { width: 800, height: 600 },
] as const;
export const schemes = ["light", "dark"] as const;
export type Scheme = (typeof schemes)[number];

export interface Shot {
  name: string;
  path: string;
  files: Record<string, string>; // "<scheme>-<width>x<height>" → file name
}

const axeSource = readFileSync(resolve(import.meta.dirname, "../../../ui/node_modules/axe-core/axe.min.js"), "utf8");

interface AxeNode {
  target: unknown[];
  failureSummary?: string;
}
interface AxeViolation {
  id: string;
  impact: string | null;
  help: string;
  helpUrl: string;
  nodes: AxeNode[];
}

// The rules whose verdict follows the colours shown: text against its background, and a
// link told from the text around it.
const colourRules = ["color-contrast", "link-in-text-block"];
export type AxeRules = "all" | "colours";

// Serious and critical violations, one readable line per element: of every rule, or of the
// colour rules only (for the screen again in its other scheme, where the other rules only
// found again what they had found, at a third of the check's time).
export async function accessibilityFaults(page: Page, rules: AxeRules = "all"): Promise<string[]> {
  // Evaluated over DevTools, so the page's content security policy does not apply to it.
  if (!(await page.evaluate(() => "axe" in window))) await page.evaluate(axeSource);
  const only = rules === "colours" ? colourRules : null;
  const violations = await page.evaluate(async (only) => {
    const axe = (window as unknown as { axe: { run(context: Document, options: object): Promise<{ violations: unknown[] }> } }).axe;
    const result = await axe.run(document, { resultTypes: ["violations"], ...(only && { runOnly: { type: "rule", values: only } }) });
    return result.violations;
  }, only);
  return (violations as AxeViolation[])
    .filter((v) => v.impact === "serious" || v.impact === "critical")
    .flatMap((v) =>
      v.nodes.map((n) => `${v.impact} ${v.id} at ${JSON.stringify(n.target)}: ${v.help} (${v.helpUrl})${n.failureSummary ? `\n    ${n.failureSummary.replace(/\n/g, "\n    ")}` : ""}`),
    );
}

// Waits for the toasts of the way here to go (a few seconds: "Login successful" after a
// sign-in) and then (up to 5 s) for the page's finite animations to end, so pictures are
// stable and axe does not measure a toast or a dialog halfway through its fade, when its
// colours are blended with what lies under it. A toast that leaves while axe runs is
// measured mid-fade, so none may be left. Endless animations (spinners) are left alone.
export async function settle(page: Page): Promise<void> {
  await page
    .waitForFunction(() => document.querySelector("[data-sonner-toast]") === null, null, { timeout: 8_000, polling: 100 })
    .catch(() => {});
  await page
    .waitForFunction(
      () =>
        document.getAnimations().every((a) => a.playState !== "running" || a.effect?.getComputedTiming().iterations === Infinity),
      null,
      { timeout: 5_000, polling: 100 },
    )
    .catch(() => {});
}

// Tabs forward through the screen from its start (up to `presses` stops, or until the focus
// comes round again) and names every focused element that shows neither an outline nor a
// box-shadow: a stop the keyboard user cannot see they are on. A bare field inside a box
// passes when the box draws the ring while it holds the focus. The focus is left nowhere.
export async function focusFaults(page: Page, presses = 30): Promise<string[]> {
  const unseen = new Set<string>();
  await page.evaluate(() => (document.activeElement as HTMLElement | null)?.blur?.());
  const seen = new Set<string>();
  for (let i = 0; i < presses; i++) {
    await page.keyboard.press("Tab");
    const at = await page.evaluate(() => {
      const el = document.activeElement as HTMLElement | null;
      // An open menu's or dialog's focus guards (empty sentinels at the page's edges) hand
      // the focus on as soon as they get it; the walk can catch one in between.
      if (!el || el === document.body || el.hasAttribute("data-radix-focus-guard")) return null;
      const path: string[] = [];
      for (let n: Element | null = el; n && n !== document.body; n = n.parentElement) path.push(`${n.tagName}:${[...(n.parentElement?.children ?? [])].indexOf(n)}`);
      const shown = (s: CSSStyleDeclaration) => (s.outlineStyle !== "none" && parseFloat(s.outlineWidth) > 0) || s.boxShadow !== "none";
      const box = el.parentElement;
      const visible = shown(getComputedStyle(el)) || (box?.matches(":focus-within") === true && shown(getComputedStyle(box)));
      const name = (el.getAttribute("aria-label") ?? el.textContent ?? "").trim().slice(0, 30);
      return { key: path.join("/"), fault: visible ? null : `${el.tagName.toLowerCase()}${[...el.classList].map((c) => `.${c}`).join("")} "${name}"` };
    });
    if (!at) continue;
    if (seen.has(at.key)) break;
    seen.add(at.key);
    if (at.fault) unseen.add(at.fault);
  }
  await page.evaluate(() => (document.activeElement as HTMLElement | null)?.blur?.());
  return [...unseen].map((f) => `unseen focus on ${f}`);
}

// Two frames drawn since the last change. The page recomputes what the resting pointer is
// over at a frame, so a picture taken sooner showed a button under it hovered or not by chance.
export async function drawn(page: Page): Promise<void> {
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
}

// The colour scheme a user with that system setting sees: the app follows the platform's
// scheme while its own preference is "system", which the gallery sets once. `shown` is the
// scheme on show already, which needs no switch.
export async function showScheme(page: Page, scheme: Scheme, shown?: Scheme): Promise<void> {
  if (scheme !== shown) {
    await page.emulateMedia({ colorScheme: scheme });
    await page.waitForFunction((s) => window.matchMedia(`(prefers-color-scheme: ${s})`).matches, scheme);
  }
  // Theme changes made on the media change are painted by then.
  await drawn(page);
  await settle(page);
}

// The viewport as a PNG file. DevTools encodes it for speed (the same pixels in a larger
// file): the default encoding was most of the browser's work for a picture, four pictures a
// screen. Carets blink, so they are hidden first, as Playwright's own pictures do; they stay
// hidden, since nothing the gallery checks reads a caret's colour.
export async function takePicture(page: Page, devtools: CDPSession, path: string): Promise<void> {
  await page.evaluate(() => {
    for (const field of document.querySelectorAll<HTMLElement>("input,textarea,[contenteditable]"))
      field.style.setProperty("caret-color", "transparent", "important");
  });
  const { data } = await devtools.send("Page.captureScreenshot", { format: "png", optimizeForSpeed: true });
  writeFileSync(path, Buffer.from(data, "base64"));
}

export function fileName(index: number, name: string, scheme: Scheme, size: { width: number; height: number }): string {
  const slug = name.toLowerCase().replace(/[^a-z0-9]+/g, "-").replace(/^-|-$/g, "");
  return `${String(index).padStart(2, "0")}-${slug}-${scheme}-${size.width}x${size.height}.png`;
}

const escape = (text: string) => text.replace(/[&<>"]/g, (c) => ({ "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;" })[c]!);

// One page that shows every screen: per size a row of light beside dark.
export function writeIndex(dir: string, shots: Shot[], faults: Map<string, string[]>): void {
  const rows = shots
    .map((shot) => {
      const problems = faults.get(shot.name) ?? [];
      const sizeRows = sizes
        .map((size) => {
          const cells = schemes
            .map((scheme) => {
              const file = shot.files[`${scheme}-${size.width}x${size.height}`];
              return file
                ? `<figure><a href="${file}"><img src="${file}" width="${size.width / 2}" height="${size.height / 2}" alt=""></a><figcaption>${scheme}, ${size.width}×${size.height}</figcaption></figure>`
                : `<figure class="missing">${scheme}, ${size.width}×${size.height}: no picture</figure>`;
            })
            .join("");
          return `<div class="pair">${cells}</div>`;
        })
        .join("");
      const verdict = problems.length
        ? `<pre class="faults">${escape(problems.join("\n"))}</pre>`
        : `<p class="ok">axe: no serious or critical violations</p>`;
      return `<section><h2>${escape(shot.name)} <code>${escape(shot.path)}</code></h2>${verdict}${sizeRows}</section>`;
    })
    .join("\n");
  const html = `<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>Screen gallery</title>
<style>
body { font: 14px/1.4 system-ui, sans-serif; margin: 24px; background: #f4f4f5; color: #18181b; }
section { margin-bottom: 40px; }
.pair { display: flex; gap: 16px; margin: 8px 0; }
figure { margin: 0; }
img { border: 1px solid #a1a1aa; display: block; }
.ok { color: #166534; }
.faults { color: #991b1b; white-space: pre-wrap; }
</style></head>
<body><h1>Screen gallery</h1>
${rows}
</body></html>
`;
  writeFileSync(join(dir, "index.html"), html);
}

// The texts that do not fit: an element whose own text runs past its box, or past the box of
// an ancestor that cuts off what overflows it, where neither ends the line with an ellipsis
// or clamps its lines on purpose. Scrolling boxes are meant to hold more than they show, and
// the visually hidden texts of assistive technology are one pixel on purpose.
export async function overflowFaults(page: Page): Promise<string[]> {
  return page.evaluate(() => {
    const faults: string[] = [];
    const slack = 1;
    const trims = (s: CSSStyleDeclaration) => s.textOverflow === "ellipsis" || (s.webkitLineClamp !== "" && s.webkitLineClamp !== "none");
    const scrolls = (v: string) => v === "auto" || v === "scroll";
    const describe = (el: Element) => {
      const id = el.id ? `#${el.id}` : "";
      const cls = typeof el.className === "string" && el.className ? `.${el.className.trim().split(/\s+/).slice(0, 2).join(".")}` : "";
      return `${el.tagName.toLowerCase()}${id}${cls} "${(el.textContent ?? "").replace(/\s+/g, " ").trim().slice(0, 50)}"`;
    };
    for (const el of document.body.querySelectorAll("*")) {
      if (!(el instanceof HTMLElement) || !el.checkVisibility({ opacityProperty: true, visibilityProperty: true })) continue;
      const texts = [...el.childNodes].filter((n) => n.nodeType === Node.TEXT_NODE && (n.textContent ?? "").trim() !== "");
      if (texts.length === 0) continue;
      const style = getComputedStyle(el);
      const box = el.getBoundingClientRect();
      if (box.width <= slack || box.height <= slack) continue;
      const range = document.createRange();
      range.setStartBefore(texts[0]);
      range.setEndAfter(texts[texts.length - 1]);
      const text = range.getBoundingClientRect();
      // The element's own box, where it has one of its own (not an inline run of text).
      if (style.display !== "inline" && !trims(style)) {
        const wide = el.scrollWidth > el.clientWidth + slack && el.clientWidth > 0 && !scrolls(style.overflowX);
        const tall = el.scrollHeight > el.clientHeight + slack && el.clientHeight > 0 && style.overflowY !== "visible" && !scrolls(style.overflowY);
        if (wide || tall) {
          faults.push(`${describe(el)} overflows its box (${el.scrollWidth}×${el.scrollHeight} in ${el.clientWidth}×${el.clientHeight})`);
          continue;
        }
      }
      // An ancestor that cuts off what overflows it, up to the first that scrolls.
      for (let up = el.parentElement; up && up !== document.body; up = up.parentElement) {
        const s = getComputedStyle(up);
        if (trims(s)) break;
        const cutX = s.overflowX === "hidden" || s.overflowX === "clip";
        const cutY = s.overflowY === "hidden" || s.overflowY === "clip";
        if (scrolls(s.overflowX) || scrolls(s.overflowY)) break;
        if (!cutX && !cutY) continue;
        const r = up.getBoundingClientRect();
        if (r.width <= slack || r.height <= slack) break;
        const outX = cutX && (text.left < r.left - slack || text.right > r.right + slack);
        const outY = cutY && (text.top < r.top - slack || text.bottom > r.bottom + slack);
        if (outX || outY) {
          faults.push(`${describe(el)} is cut off by ${describe(up).split(" ")[0]}`);
          break;
        }
      }
    }
    return faults;
  });
}

// What a window of this size shows wrongly whatever the language: an element reaching past
// the window's side (a page that scrolls sideways, a title or button pushed out of view), a
// scrolling box with a scrolling box of its own beside or inside it (two scrollbars side by
// side), and a picture that failed to load left as the browser's broken-image icon (the
// app shows its own placeholder instead). Elements wholly outside the window are there on
// purpose (a drawer parked off-screen, a skip link); a box that clips or scrolls sideways
// holds its own overflow, and is checked itself.
export async function layoutFaults(page: Page): Promise<string[]> {
  return page.evaluate(() => {
    const faults: string[] = [];
    const slack = 1;
    const width = document.documentElement.clientWidth;
    const height = document.documentElement.clientHeight;
    const describe = (el: Element) => {
      const id = el.id ? `#${el.id}` : "";
      const cls = typeof el.className === "string" && el.className ? `.${el.className.trim().split(/\s+/).slice(0, 2).join(".")}` : "";
      return `${el.tagName.toLowerCase()}${id}${cls} "${(el.textContent ?? "").replace(/\s+/g, " ").trim().slice(0, 40)}"`;
    };
    const visible = (el: Element) => el.checkVisibility({ opacityProperty: true, visibilityProperty: true });
    // A box that shows a vertical scrollbar now: it has more to show and scrolls.
    const scrollsNow = (el: Element) => {
      const s = getComputedStyle(el);
      const root = el === document.documentElement;
      const scrolls = root ? s.overflowY !== "hidden" && s.overflowY !== "clip" : s.overflowY === "auto" || s.overflowY === "scroll";
      return scrolls && el.scrollHeight > el.clientHeight + slack && el.clientHeight > 0;
    };
    if (document.documentElement.scrollWidth > width + slack) faults.push(`the page scrolls sideways (${document.documentElement.scrollWidth} in ${width})`);
    const scrollers: Element[] = [];
    for (const el of document.body.querySelectorAll("*")) {
      if (!(el instanceof HTMLElement || el instanceof SVGSVGElement) || !visible(el)) continue;
      const r = el.getBoundingClientRect();
      if (r.width > slack && r.height > slack && r.bottom > 0 && r.top < height && r.right > 0 && r.left < width) {
        if (r.left < -slack || r.right > width + slack) {
          let held = false;
          for (let up = el.parentElement; up && up !== document.body; up = up.parentElement) {
            const s = getComputedStyle(up);
            if (s.overflowX !== "visible") {
              held = true;
              break;
            }
          }
          if (!held && getComputedStyle(el).position !== "fixed") faults.push(`${describe(el)} reaches past the window's side (${Math.round(r.left)}…${Math.round(r.right)} of ${width})`);
        }
        if (el instanceof HTMLImageElement && el.complete && el.naturalWidth === 0 && el.getAttribute("src"))
          faults.push(`${describe(el)} shows the broken-image icon (${el.currentSrc.slice(0, 80)})`);
      }
      if (el instanceof HTMLElement && scrollsNow(el)) scrollers.push(el);
    }
    if (scrollsNow(document.documentElement)) scrollers.push(document.documentElement);
    // A box on a layer fixed to the window (a dialog, a sheet) does not move with the page
    // under it: it is a scroll area of its own, not one inside the page's.
    const onFixedLayer = (el: Element) => {
      for (let up: Element | null = el; up && up !== document.documentElement; up = up.parentElement) if (getComputedStyle(up).position === "fixed") return true;
      return false;
    };
    for (const el of scrollers) {
      const inner = scrollers.find((other) => other !== el && el.contains(other) && !(el === document.documentElement && onFixedLayer(other)));
      if (inner) faults.push(`${describe(el)} scrolls around ${describe(inner)}, which scrolls too: two scrollbars`);
    }
    return [...new Set(faults)];
  });
}

// On a right-to-left page, what did not mirror: each landmark of the screen (the navigation
// rail or bar, headers, the main area, side panels, the screen's back button and title) is
// measured as shown and again with the page laid out left to right, as the English screen
// lays it out, and must stand where that box stands mirrored across the window. An element
// placed by a physical left or right stays put when the direction turns, and is named.
// Direction-bearing icons (back, forward, chevrons) must be turned round.
export async function mirrorFaults(page: Page): Promise<string[]> {
  return page.evaluate(() => {
    const faults: string[] = [];
    const slack = 2;
    const html = document.documentElement;
    if (html.dir !== "rtl") return [`the page is not right to left (dir="${html.dir}")`];
    const selector = [
      "nav",
      "aside",
      "header",
      "main",
      "footer",
      '[role="navigation"]',
      '[role="complementary"]',
      '[role="banner"]',
      '[role="main"]',
      '[role="search"]',
      ".k-screen-back",
      ".k-screen-head h1",
    ].join(",");
    const shown = (el: Element) => el.checkVisibility({ opacityProperty: true, visibilityProperty: true });
    const landmarks = [...document.querySelectorAll(selector)].filter((el) => {
      if (!shown(el)) return false;
      const r = el.getBoundingClientRect();
      return r.width > slack && r.height > slack && r.right > 0 && r.left < html.clientWidth;
    });
    const describe = (el: Element) => {
      const label = el.getAttribute("aria-label") ?? (el.textContent ?? "").replace(/\s+/g, " ").trim().slice(0, 30);
      const cls = typeof el.className === "string" && el.className ? `.${el.className.trim().split(/\s+/).slice(0, 2).join(".")}` : "";
      return `${el.tagName.toLowerCase()}${cls} "${label}"`;
    };
    // Measured without transitions, so each box is where its layout puts it at once.
    const still = document.createElement("style");
    still.textContent = "*, *::before, *::after { transition: none !important; animation-play-state: paused !important; }";
    document.head.append(still);
    try {
      const boxes = () => landmarks.map((el) => el.getBoundingClientRect());
      const width = html.clientWidth;
      const rtl = boxes();
      html.dir = "ltr";
      const ltr = boxes();
      html.dir = "rtl";
      landmarks.forEach((el, i) => {
        const [r, l] = [rtl[i], ltr[i]];
        const mirroredLeft = width - l.right;
        if (Math.abs(r.left - mirroredLeft) > slack || Math.abs(r.width - l.width) > slack || Math.abs(r.top - l.top) > slack)
          faults.push(
            `${describe(el)} is not mirrored: at x ${Math.round(r.left)}–${Math.round(r.right)}, left to right at ${Math.round(l.left)}–${Math.round(l.right)} (mirrored ${Math.round(mirroredLeft)}–${Math.round(mirroredLeft + l.width)})`,
          );
      });
      // Read while nothing transitions too: the turn back to right to left would otherwise
      // begin a transition of the icon's turn (with less motion, every property's takes a
      // moment), and the style read at its start shows the icon unturned.
      for (const icon of document.querySelectorAll(".k-icon-directional")) {
        if (!shown(icon)) continue;
        if (getComputedStyle(icon).scale !== "-1 1") faults.push(`${describe(icon.closest("button, a") ?? icon)} has a direction-bearing icon not turned round`);
      }
    } finally {
      still.remove();
    }
    return faults;
  });
}
