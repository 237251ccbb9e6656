// @vitest-environment jsdom
import { describe, expect, it, vi } from "vitest";
import { accentPresets } from "./accents";
import { applyTheme, contrastRatio, followSystemScheme, parseColour, readableFill, type ThemeInput } from "./theme";

type Rgb = [number, number, number];

// Read from the disk: the test runner hands stylesheets to a test as empty text.
interface NodeFs {
  readFileSync(path: string, encoding: "utf8"): string;
}
const { process: node } = globalThis as unknown as { process: { getBuiltinModule(name: "node:fs"): NodeFs } };
const tokens = node.getBuiltinModule("node:fs").readFileSync(`${(import.meta as ImportMeta & { dirname: string }).dirname}/../kit/tokens.css`, "utf8");

const presets = accentPresets.map((p): [string, string, string] => [p.name, p.color, p.contrast]);

const ratio = (a: string, b: string) => contrastRatio(parseColour(a)!, parseColour(b)!);

describe("accent fill", () => {
  it.each(presets)("%s reads under its contrast colour, changed only when it has to be", (_, accent, contrast) => {
    const fill = readableFill(accent, contrast);
    expect(ratio(fill, contrast)).toBeGreaterThanOrEqual(4.5);
    if (ratio(accent, contrast) >= 4.5) expect(fill).toBe(accent);
    else expect(fill).not.toBe(accent);
  });

  it.each([
    ["white text darkens the fill", "#3b82f6", "#ffffff", (fill: Rgb, accent: Rgb) => fill.every((c, i) => c <= accent[i])],
    ["dark text lightens the fill", "#4a4a4a", "#1a1a1a", (fill: Rgb, accent: Rgb) => fill.every((c, i) => c >= accent[i])],
  ])("%s", (_, accent, contrast, direction) => {
    expect(direction(parseColour(readableFill(accent, contrast))!, parseColour(accent)!)).toBe(true);
  });

  it.each([
    ["an unreadable accent", "blue", "#ffffff", "blue"],
    ["an unreadable contrast colour", "#3b82f6", "white", "#3b82f6"],
    ["the short form", "#fc0", "#1a1a1a", "#fc0"],
  ])("%s", (_, accent, contrast, expected) => {
    expect(readableFill(accent, contrast)).toBe(expected);
  });
});

// The variables one rule of the token sheet sets.
function block(selector: string): Record<string, string> {
  const start = tokens.indexOf(`${selector} {`);
  if (start < 0) throw new Error(`no rule ${selector}`);
  const body = tokens.slice(start, tokens.indexOf("}", start));
  return Object.fromEntries([...body.matchAll(/(--[\w-]+):\s*([^;]+);/g)].map((m) => [m[1], m[2].trim()]));
}

// A colour as it shows over a background: rgba() blended, hex as it is.
function shown(value: string, under: string): string {
  const m = /^rgba\((\d+),\s*(\d+),\s*(\d+),\s*([\d.]+)\)$/.exec(value);
  if (!m) return value;
  const base = parseColour(under)!;
  const alpha = Number(m[4]);
  const mixed = [1, 2, 3].map((i, k) => Math.round(Number(m[i]) * alpha + base[k] * (1 - alpha)));
  return `#${mixed.map((c) => c.toString(16).padStart(2, "0")).join("")}`;
}

const dark = block(":root");
const schemes: [string, Record<string, string>][] = [
  ["dark", dark],
  ["AMOLED", { ...dark, ...block(':root[data-scheme="dark"][data-amoled="true"]') }],
  ["light", { ...dark, ...block(':root[data-scheme="light"]') }],
];

describe("scheme colours", () => {
  const grounds = ["--bg", "--surface", "--surface-2", "--surface-raised"];
  const texts = ["--text", "--text-muted", "--text-subtle", "--danger", "--success", "--warning", "--info"];

  it.each(schemes)("%s: every text colour reads on every background", (_, v) => {
    const failures = grounds.flatMap((g) =>
      texts.filter((t) => ratio(v[t], v[g]) < 4.5).map((t) => `${t} on ${g}: ${ratio(v[t], v[g]).toFixed(2)}`),
    );
    expect(failures).toEqual([]);
  });

  it.each(schemes)("%s: tinted states, filled buttons, inputs' borders and the default accent read", (_, v) => {
    for (const [kind, tint] of [["--success", "--success-subtle"], ["--danger", "--danger-subtle"], ["--warning", "--warning-subtle"]]) {
      for (const g of ["--surface", "--surface-2"]) expect(ratio(v[kind], shown(v[tint], v[g])), `${kind} on ${tint}`).toBeGreaterThanOrEqual(4.5);
    }
    expect(ratio(v["--danger-contrast"], v["--danger-fill"])).toBeGreaterThanOrEqual(4.5);
    for (const g of ["--bg", "--surface"]) expect(ratio(v["--border-strong"], v[g])).toBeGreaterThanOrEqual(3);
    for (const g of grounds) expect(ratio(v["--accent-readable"], v[g])).toBeGreaterThanOrEqual(4.5);
  });

  it("the platform-following rules are the light and AMOLED rules again", () => {
    const copies = [...tokens.matchAll(/:root\[data-scheme="system"\](\[data-amoled="true"\])? \{([^}]*)\}/g)].map((m) => m[2]);
    const light = tokens.slice(tokens.indexOf(':root[data-scheme="light"] {'));
    const amoled = tokens.slice(tokens.indexOf(':root[data-scheme="dark"][data-amoled="true"] {'));
    const body = (text: string) => text.slice(text.indexOf("{") + 1, text.indexOf("}")).replace(/\s+/g, " ").trim();
    expect(copies.map((c) => c.replace(/\s+/g, " ").trim()).sort()).toEqual([body(amoled), body(light)].sort());
  });
});

describe("following the platform's scheme", () => {
  const prefs = (colorScheme: ThemeInput["colorScheme"]): ThemeInput => ({
    colorScheme,
    amoledMode: false,
    accentColor: "#3b82f6",
    accentContrast: "#ffffff",
    revealEffectStrength: "subtle",
  });

  it.each([
    ["system", "system", false, true],
    ["system, forced dark for the moment", "system", true, false],
    ["dark", "dark", false, false],
  ] as const)("%s: the theme is worked out again on a change: %s", (_, scheme, forced, again) => {
    const listeners: (() => void)[] = [];
    vi.stubGlobal("matchMedia", () => ({ addEventListener: (_: string, f: () => void) => listeners.push(f), removeEventListener: vi.fn() }));
    const current = prefs(scheme);
    applyTheme(current, forced);
    const stop = followSystemScheme(() => current);
    const root = document.documentElement;
    root.style.removeProperty("--accent-fill");
    listeners.forEach((f) => f());
    expect(root.style.getPropertyValue("--accent-fill") !== "").toBe(again);
    stop();
    vi.unstubAllGlobals();
  });
});
