import { useEffect } from "react";
import { createStore, useStore } from "../lib/store";
import { api } from "./service";
import { errorText } from "./errors";

// The roles, features and flags the service assigns, from three sources: the account
// (GET /me), the flags (GET /flags) and the public configuration (GET /config).

export type AssignmentType = "ROLE" | "FEATURE" | "FEATURE_FLAG";
export type SourceName = "account" | "flags" | "public";

export interface Assignment {
  key: string;
  value: string;
  type: string;
  payload?: Record<string, unknown>;
}

export interface SourceState {
  items: Assignment[];
  error: string | null;
}

export interface StoredAssignments {
  sources: Partial<Record<SourceName, SourceState>>;
  updatedAt: number;
}

export const assignmentsKeyPrefix = "open-vemble:assignments:";
const sourceOrder: SourceName[] = ["public", "account", "flags"];

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function byKey(items: Assignment[]): Assignment[] {
  return [...items].sort((a, b) => (a.key < b.key ? -1 : a.key > b.key ? 1 : 0));
}

export function assignmentOf(raw: unknown, fallbackType = "FEATURE_FLAG"): Assignment | null {
  if (!isRecord(raw) || typeof raw.key !== "string") return null;
  const payload = isRecord(raw.payload) && Object.keys(raw.payload).length > 0 ? raw.payload : undefined;
  return {
    key: raw.key,
    value: typeof raw.value === "string" ? raw.value : "",
    type: typeof raw.type === "string" ? raw.type : fallbackType,
    ...(payload ? { payload } : {}),
  };
}

// Each key of the account's roles, features and flags is an assignment that is on.
export function accountAssignments(me: unknown): Assignment[] {
  if (!isRecord(me)) return [];
  const out: Assignment[] = [];
  const kinds: [string, AssignmentType][] = [
    ["roles", "ROLE"],
    ["features", "FEATURE"],
    ["flags", "FEATURE_FLAG"],
  ];
  for (const [field, type] of kinds) {
    const list = me[field];
    const keys = Array.isArray(list) ? list : isRecord(list) ? Object.keys(list) : [];
    for (const key of keys) if (typeof key === "string") out.push({ key, value: "on", type });
  }
  return byKey(out);
}

function listOf(raw: unknown): Assignment[] {
  return byKey((Array.isArray(raw) ? raw : []).map((r) => assignmentOf(r)).filter((a): a is Assignment => a !== null));
}

// For the same key the flags source wins over the account, which wins over the public list.
export function merged(sources: StoredAssignments["sources"]): Map<string, Assignment> {
  const out = new Map<string, Assignment>();
  for (const name of sourceOrder) for (const a of sources[name]?.items ?? []) out.set(a.key, a);
  return out;
}

export function flagOn(value: string | undefined): boolean {
  return ["on", "true", "enabled"].includes((value ?? "").toLowerCase());
}

export function browseViews(value: string | undefined): "grid" | "map" | "both" {
  return value === "grid" || value === "map" ? value : "both";
}

const current = createStore<StoredAssignments>({ sources: {}, updatedAt: 0 });
let currentProfile: string | null = null;
let loadCounter = 0;

const publish = current.set;

export const assignments = current.get;

export const subscribeAssignments = current.subscribe;

export function isAssignmentOn(key: string): boolean {
  return flagOn(merged(current.get().sources).get(key)?.value);
}

export function useAssignments(): StoredAssignments {
  return useStore(current);
}

function stored(profileId: string): StoredAssignments | null {
  try {
    const parsed: unknown = JSON.parse(localStorage.getItem(assignmentsKeyPrefix + profileId) ?? "null");
    return isRecord(parsed) && isRecord(parsed.sources) ? (parsed as unknown as StoredAssignments) : null;
  } catch {
    return null;
  }
}

// Shows the stored copy of a newly signed-in profile at once, when it holds all three sources.
export function showStoredAssignments(profileId: string | null): void {
  if (profileId === currentProfile) return;
  currentProfile = profileId;
  const saved = profileId ? stored(profileId) : null;
  const complete = saved !== null && sourceOrder.every((s) => saved.sources[s] !== undefined);
  publish(complete ? saved : { sources: {}, updatedAt: 0 });
}

type Api = typeof api;

// Loads the three sources together; a newer load makes an older one's result be
// dropped, and a failed source keeps what it had.
export async function loadAssignments(
  profileId: string,
  { geohash, incognito }: { geohash?: string | null; incognito?: boolean } = {},
  call: Api = api,
): Promise<StoredAssignments | null> {
  const load = ++loadCounter;
  showStoredAssignments(profileId);
  const query = { geohash: incognito ? undefined : (geohash ?? undefined) };
  const fetchers: Record<SourceName, () => Promise<Assignment[]>> = {
    account: async () => accountAssignments(await call("GET /me")),
    flags: async () => listOf(((await call("GET /flags", { query })) as { items?: unknown } | undefined)?.items),
    public: async () =>
      listOf(((await call("GET /config", { unauthenticated: true })) as { flags?: unknown } | undefined)?.flags),
  };
  const names = Object.keys(fetchers) as SourceName[];
  const results = await Promise.allSettled(names.map((n) => fetchers[n]()));
  if (load !== loadCounter || profileId !== currentProfile) return null;
  const sources: StoredAssignments["sources"] = {};
  names.forEach((name, i) => {
    const r = results[i];
    const before = current.get().sources[name];
    if (r.status === "fulfilled") sources[name] = { items: r.value, error: null };
    else {
      const error = errorText(r.reason, "Failed to load");
      if (before && before.items.length > 0) sources[name] = { items: before.items, error };
      else sources[name] = { items: [], error };
    }
  });
  const next = { sources, updatedAt: Date.now() };
  try {
    localStorage.setItem(assignmentsKeyPrefix + profileId, JSON.stringify(next));
  } catch {
    // kept for this page only
  }
  publish(next);
  return next;
}

// The account screens call this after an e-mail address was confirmed or changed.
export function refreshAssignments(): Promise<StoredAssignments | null> {
  return currentProfile ? loadAssignments(currentProfile) : Promise.resolve(null);
}

// Loads once a profile is signed in with its settings ready.
export function useAssignmentLoader(profileId: string | null, ready: boolean): void {
  useEffect(() => {
    showStoredAssignments(profileId);
    if (profileId && ready) void loadAssignments(profileId).catch(() => {});
  }, [profileId, ready]);
}
