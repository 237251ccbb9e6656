// The appearance screen's rules: the scheme tiles, the accents and the navigation-bar style.

export type SchemeTile = "system" | "light" | "dark" | "amoled";
export const schemeTiles: readonly SchemeTile[] = ["system", "light", "dark", "amoled"];

export interface SchemeState {
  colorScheme: "system" | "light" | "dark";
  amoledMode: boolean;
}

// A tile is selected when the scheme matches and, for the dark ones, the AMOLED flag too.
export function tileSelected(tile: SchemeTile, s: SchemeState): boolean {
  if (tile === "amoled") return s.colorScheme === "dark" && s.amoledMode;
  if (tile === "dark") return s.colorScheme === "dark" && !s.amoledMode;
  return s.colorScheme === tile;
}

// What choosing a tile writes: the scheme and the AMOLED flag together.
export function tileChoice(tile: SchemeTile, current: SchemeState): SchemeState {
  if (tile === "amoled") return { colorScheme: "dark", amoledMode: true };
  if (tile === "dark") return { colorScheme: "dark", amoledMode: false };
  return { colorScheme: tile, amoledMode: current.amoledMode };
}

// "#" and 3 or 6 hexadecimal digits in lower case, the short form doubled; else null.
export function normaliseHex(text: string): string | null {
  const m = /^#([0-9a-f]{3}|[0-9a-f]{6})$/i.exec(text.trim());
  if (!m) return null;
  const digits = m[1]!.toLowerCase();
  return `#${digits.length === 3 ? [...digits].map((d) => d + d).join("") : digits}`;
}

function luminance(hex: string): number {
  const channel = (i: number) => {
    const c = parseInt(hex.slice(i, i + 2), 16) / 255;
    return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
  };
  return 0.2126 * channel(1) + 0.7152 * channel(3) + 0.0722 * channel(5);
}

// A custom accent and the text colour that reads on it, or null for no colour.
export function customAccent(text: string): { color: string; contrast: string } | null {
  const color = normaliseHex(text);
  if (!color) return null;
  const l = luminance(color);
  return { color, contrast: (l + 0.05) / 0.05 >= 1.05 / (l + 0.05) ? "#1a1a1a" : "#ffffff" };
}

export type NavStyle = "solid" | "floating" | "fade";
export const navStyleKey = "tz-nav-floating";
export const navLabelsKey = "tz-nav-show-labels";

export function navStyleOf(stored: string | null, finePointer: boolean): NavStyle {
  if (stored === "true") return "floating";
  if (stored === "false") return "solid";
  if (stored === "fade") return "fade";
  return finePointer ? "floating" : "solid";
}

export const storedNavStyle = (style: NavStyle): string => (style === "floating" ? "true" : style === "solid" ? "false" : "fade");

export function navLabelsShown(stored: string | null, finePointer: boolean): boolean {
  return stored === null ? finePointer : stored === "true";
}
