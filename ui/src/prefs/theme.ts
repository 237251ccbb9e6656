import type { Preferences } from "./schema";

// Applying the preferences to the page, and keeping the accent readable on the
// theme's own backgrounds.

type Rgb = [number, number, number];

export function parseColour(text: string): Rgb | null {
  const m = /^#([0-9a-f]{3}|[0-9a-f]{6})$/i.exec(text.trim());
  if (!m) return null;
  const hex = m[1].length === 3 ? [...m[1]].map((c) => c + c).join("") : m[1];
  return [0, 2, 4].map((i) => parseInt(hex.slice(i, i + 2), 16)) as Rgb;
}

function toHex(rgb: Rgb): string {
  return `#${rgb.map((c) => Math.round(c).toString(16).padStart(2, "0")).join("")}`;
}

function luminance([r, g, b]: Rgb): number {
  const lin = (c: number) => {
    const s = c / 255;
    return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
  };
  return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
}

export function contrastRatio(a: Rgb, b: Rgb): number {
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
}

const minimumContrast = 4.5;

// The accent itself when it reads on every background, else the first mix towards
// the text colour that does, else the text colour. An unreadable colour changes nothing.
export function readableAccent(accent: string, backgrounds: string[], text: string): string {
  const a = parseColour(accent);
  const t = parseColour(text);
  const bgs = backgrounds.map(parseColour);
  if (!a || !t || bgs.some((b) => b === null)) return accent;
  const passes = (c: Rgb) => bgs.every((b) => contrastRatio(c, b as Rgb) >= minimumContrast);
  if (passes(a)) return accent;
  for (let step = 2; step <= 20; step++) {
    const w = step * 0.05;
    const mixed = a.map((c, i) => c * (1 - w) + t[i] * w) as Rgb;
    const rounded = mixed.map((c) => Math.round(c)) as Rgb;
    if (passes(rounded)) return toHex(rounded);
  }
  return text;
}

// The accent as a filled background (a primary button) under its contrast colour: the
// accent itself when the pair reads, else the first shade of it, away from the contrast
// colour in steps of 0.05, that does. Several presets (blue, red, pink under white)
// fall just short of 4.5 as they are. An unreadable colour changes nothing.
export function readableFill(accent: string, contrast: string): string {
  const a = parseColour(accent);
  const c = parseColour(contrast);
  if (!a || !c) return accent;
  if (contrastRatio(a, c) >= minimumContrast) return accent;
  const away: Rgb = luminance(c) >= luminance(a) ? [0, 0, 0] : [255, 255, 255];
  for (let step = 1; step <= 20; step++) {
    const w = step * 0.05;
    const mixed = a.map((v, i) => Math.round(v * (1 - w) + away[i] * w)) as Rgb;
    if (contrastRatio(mixed, c) >= minimumContrast) return toHex(mixed);
  }
  return toHex(away);
}

const reveal = {
  subtle: ["20px", "0.96", "2px"],
  pronounced: ["40px", "0.92", "4px"],
} as const;

const colourSchemeMeta = { dark: "only dark", light: "only light", system: "light dark only" } as const;

function setMeta(name: string, content: string): void {
  let meta = document.querySelector<HTMLMetaElement>(`meta[name="${name}"]`);
  if (!meta) {
    meta = document.createElement("meta");
    meta.name = name;
    document.head.appendChild(meta);
  }
  meta.content = content;
}

export type ThemeInput = Pick<
  Preferences,
  "colorScheme" | "amoledMode" | "accentColor" | "accentContrast" | "revealEffectStrength"
>;

export function applyTheme(prefs: ThemeInput, forceDark = false): void {
  const root = document.documentElement;
  root.dataset.scheme = forceDark ? "dark" : prefs.colorScheme;
  if (prefs.amoledMode) root.dataset.amoled = "true";
  else delete root.dataset.amoled;
  root.style.setProperty("--accent", prefs.accentColor);
  root.style.setProperty("--accent-contrast", prefs.accentContrast);
  root.style.setProperty("--accent-fill", readableFill(prefs.accentColor, prefs.accentContrast));
  const [y, scale, blur] = reveal[prefs.revealEffectStrength];
  root.style.setProperty("--reveal-translate-y", y);
  root.style.setProperty("--reveal-scale", scale);
  root.style.setProperty("--reveal-blur", blur);
  setMeta("color-scheme", colourSchemeMeta[forceDark ? "dark" : prefs.colorScheme]);
  const css = getComputedStyle(root);
  const read = (name: string) => css.getPropertyValue(name).trim();
  root.style.setProperty(
    "--accent-readable",
    readableAccent(prefs.accentColor, [read("--bg"), read("--surface"), read("--surface-2")], read("--text")),
  );
  setMeta("theme-color", read("--bg"));
}

// While the scheme follows the platform, a change of the platform's scheme changes the
// backgrounds under the accent: the readable accent and the theme colour are worked out
// again. A scheme forced dark for the moment is left alone.
export function followSystemScheme(current: () => ThemeInput): () => void {
  if (typeof window.matchMedia !== "function") return () => {};
  const query = window.matchMedia("(prefers-color-scheme: dark)");
  const onChange = () => {
    const prefs = current();
    if (prefs.colorScheme === "system" && document.documentElement.dataset.scheme === "system") applyTheme(prefs);
  };
  query.addEventListener("change", onChange);
  return () => query.removeEventListener("change", onChange);
}
