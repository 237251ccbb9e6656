// How the insights screen reads the service's figures: whole percentages, the most active
// time, and the three breakdowns of the chats the user started.

export type ActiveTime = "morning" | "afternoon" | "evening" | "night";

const positionOrder = ["top", "bottom", "vers", "versBottom", "versTop", "side"] as const;
const tribeOrder = ["bear", "cleanCut", "daddy", "discreet", "geek", "jock", "leather", "otter", "poz", "rugged", "trans", "twink", "sober"] as const;

// The profile enumeration's label for a breakdown key.
export const positionLabel = (key: string) => {
  const i = positionOrder.indexOf(key as (typeof positionOrder)[number]);
  return i < 0 ? null : `profile_details.labels.sexual_position.${i + 1}`;
};
export const tribeLabel = (key: string) => {
  const i = tribeOrder.indexOf(key as (typeof tribeOrder)[number]);
  return i < 0 ? null : `profile_details.labels.tribes.${i + 1}`;
};

export function percent(rate: unknown): string | null {
  return typeof rate === "number" && Number.isFinite(rate) ? `${Math.round(rate * 100)}%` : null;
}

export function activeTime(value: unknown): ActiveTime | null {
  return value === "morning" || value === "afternoon" || value === "evening" || value === "night" ? value : null;
}

// "age18To24" → "18–24", "age45Plus" → "45+"; null for keys of another form.
export function ageLabel(key: string): string | null {
  const range = /^age(\d+)To(\d+)$/.exec(key);
  if (range) return `${range[1]}–${range[2]}`;
  const open = /^age(\d+)Plus$/.exec(key);
  return open ? `${open[1]}+` : null;
}

export interface BreakdownRow {
  key: string;
  count: number;
  // The bar's width in percent of the largest count, never under 6.
  width: number;
}

export function breakdown(raw: unknown, kind: "position" | "tribe" | "age"): BreakdownRow[] {
  if (raw === null || typeof raw !== "object" || Array.isArray(raw)) return [];
  const known = kind === "age" ? ageLabel : kind === "position" ? positionLabel : tribeLabel;
  const entries = Object.entries(raw as Record<string, unknown>).filter(
    (e): e is [string, number] => typeof e[1] === "number" && e[1] > 0 && known(e[0]) !== null,
  );
  if (kind === "age") {
    const lower = (k: string) => Number(/^age(\d+)/.exec(k)?.[1] ?? 0);
    entries.sort((a, b) => lower(a[0]) - lower(b[0]) || a[0].localeCompare(b[0], undefined, { numeric: true }));
  } else entries.sort((a, b) => b[1] - a[1]);
  const largest = Math.max(0, ...entries.map((e) => e[1]));
  return entries.map(([key, count]) => ({ key, count, width: Math.max(6, Math.round((count / largest) * 100)) }));
}
