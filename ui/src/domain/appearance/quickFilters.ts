// The quick-filter editor's rules. The stored list is the user's choice in order; the
// editor shows only what the list offers now, and chosen filters it cannot show (a flag
// off, another layout) keep their place at the end so they come back when offered again.

export interface QuickFilterView {
  chosen: string[];
  others: string[];
}

export function quickFilterView(stored: readonly string[], offered: readonly string[]): QuickFilterView {
  return {
    chosen: stored.filter((k) => offered.includes(k)),
    others: offered.filter((k) => !stored.includes(k)),
  };
}

const unlisted = (stored: readonly string[], offered: readonly string[]) => stored.filter((k) => !offered.includes(k));

export function toggleQuickFilter(stored: readonly string[], key: string): string[] {
  return stored.includes(key) ? stored.filter((k) => k !== key) : [...stored, key];
}

// Moves a shown filter from one place among the shown chosen ones to another.
export function moveQuickFilter(stored: readonly string[], offered: readonly string[], from: number, to: number): string[] {
  const { chosen } = quickFilterView(stored, offered);
  if (from < 0 || from >= chosen.length) return [...stored];
  const target = Math.max(0, Math.min(chosen.length - 1, to));
  const moved = [...chosen];
  const [item] = moved.splice(from, 1);
  moved.splice(target, 0, item!);
  return [...moved, ...unlisted(stored, offered)];
}

export const sameList = (a: readonly string[], b: readonly string[]) => a.length === b.length && a.every((k, i) => k === b[i]);
