import type { SqlValue } from "./sql";

export function chunks<T>(list: readonly T[], size: number): T[][] {
  const out: T[][] = [];
  for (let i = 0; i < list.length; i += size) out.push(list.slice(i, i + size));
  return out;
}

// "$from, $from+1, ..." for `count` values.
export function marks(count: number, from = 1): string {
  return Array.from({ length: count }, (_, i) => `$${from + i}`).join(", ");
}

// "($1, ..., $w), ($w+1, ...)" for `rows` rows of `width` values.
export function rowMarks(rows: number, width: number): string {
  return Array.from({ length: rows }, (_, r) => `(${marks(width, r * width + 1)})`).join(", ");
}

export function parseJson(raw: unknown): unknown {
  if (typeof raw !== "string") return null;
  try {
    return JSON.parse(raw);
  } catch {
    return null;
  }
}

export const jsonOrNull = (v: unknown): string | null => (v === null || v === undefined ? null : JSON.stringify(v));
export const flag = (v: unknown): number => (v ? 1 : 0);
export const bool = (v: unknown): boolean => Boolean(Number(v));
export const orNull = <T>(v: T | undefined): T | null => (v === undefined ? null : v);
export const numOrNull = (v: unknown): number | null => (v === null || v === undefined ? null : Number(v));
export type Values = SqlValue[];

// Ids longer than a page number holds come back from the plugin as text already.
export function isDigits(v: string): boolean {
  return /^\d+$/.test(v);
}
