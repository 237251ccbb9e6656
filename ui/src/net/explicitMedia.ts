import { createStore } from "../lib/store";
import { readKey, removeKey, writeKey } from "../storage/local";

// Hashes of media the service marked explicit, gathered from every answer; the media
// layer blurs what this set holds. Kept across starts, newest 5,000.

export const explicitMediaKey = "tz-nsfw-media";
const keep = 5_000;
const maxDepth = 12;
const writeDelayMs = 1_000;

function loadStored(): string[] {
  try {
    const parsed: unknown = JSON.parse(localStorage.getItem(explicitMediaKey) ?? "[]");
    return Array.isArray(parsed) ? parsed.filter((h): h is string => typeof h === "string") : [];
  } catch {
    return [];
  }
}

let hashes: Set<string> | null = null;
let pendingWrite: ReturnType<typeof setTimeout> | undefined;
// Counts the growths of the set, which grows in place.
const growths = createStore(0);

function set(): Set<string> {
  hashes ??= new Set(loadStored());
  return hashes;
}

export function isExplicitMedia(hash: string): boolean {
  return set().has(hash.toLowerCase());
}

// Told of each growth; the count itself means nothing to a listener.
export function subscribeExplicitMedia(listener: () => void): () => void {
  return growths.subscribe(() => listener());
}

function scheduleWrite(): void {
  if (pendingWrite !== undefined) return;
  pendingWrite = setTimeout(() => {
    pendingWrite = undefined;
    const all = [...set()];
    try {
      localStorage.setItem(explicitMediaKey, JSON.stringify(all.slice(-keep)));
    } catch {
      // the in-memory set still serves this page
    }
  }, writeDelayMs);
}

function walk(value: unknown, depth: number, found: string[]): void {
  if (depth > maxDepth || typeof value !== "object" || value === null) return;
  if (Array.isArray(value)) {
    for (const item of value) walk(item, depth + 1, found);
    return;
  }
  const o = value as Record<string, unknown>;
  if (o.explicit === true) {
    if (typeof o.hash === "string") found.push(o.hash);
    const video = o.video as Record<string, unknown> | null | undefined;
    if (typeof video === "object" && video !== null && typeof video.posterHash === "string") found.push(video.posterHash);
  }
  if (o.primaryExplicit === true && typeof o.primaryMediaHash === "string") found.push(o.primaryMediaHash);
  if (Array.isArray(o.nsfwMediaHashes)) for (const h of o.nsfwMediaHashes) if (typeof h === "string") found.push(h);
  for (const child of Object.values(o)) walk(child, depth + 1, found);
}

// Adds every explicit hash found in an answer; subscribers hear of growth at once, the
// stored copy follows a second later (one pending write at a time).
export function collectExplicitHashes(value: unknown): void {
  if (typeof value !== "object" || value === null) return;
  const found: string[] = [];
  walk(value, 1, found);
  if (found.length === 0) return;
  const s = set();
  let grew = false;
  for (const h of found) {
    const lower = h.toLowerCase();
    grew ||= !s.has(lower);
    // re-inserting moves a seen hash to the newest end, so trimming drops the oldest
    s.delete(lower);
    s.add(lower);
  }
  if (s.size > keep) for (const old of [...s].slice(0, s.size - keep)) s.delete(old);
  if (!grew) return;
  scheduleWrite();
  growths.update((n) => n + 1);
}

// The person's own choice to see explicit media ("1" or "0"), mirrored from the account
// settings; a choice made before the service could be told waits under the pending key.
export const explicitShownKey = "tz-nsfw-show";
export const explicitPendingKey = "tz-nsfw-pending";

export function explicitMediaShown(): boolean {
  return readKey(explicitShownKey) === "1";
}

export function setExplicitMediaShown(show: boolean): void {
  if (readKey(explicitShownKey) === (show ? "1" : "0")) return;
  writeKey(explicitShownKey, show ? "1" : "0");
  growths.update((n) => n + 1);
}

// The choice still to be sent to the service, if any.
export function pendingExplicitChoice(): boolean | null {
  const v = readKey(explicitPendingKey);
  return v === "1" ? true : v === "0" ? false : null;
}

export function clearPendingExplicitChoice(): void {
  removeKey(explicitPendingKey);
}
