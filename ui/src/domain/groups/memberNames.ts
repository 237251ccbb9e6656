import { useEffect, useMemo, useSyncExternalStore } from "react";
import { useTranslation } from "react-i18next";
import { getProfileSnapshot, profileDb } from "../../db";
import { useStore } from "../../lib/store";
import { ownerProfilesOf } from "../albums/model";
import { pageServiceDeps } from "../../net/domain";
import { makeProfilesApi } from "../profiles/api";
import { groupStore } from "./store";

// Names of the people writing in a group thread. My own messages say "You"; anyone else is
// named, in this order, by my nickname for them, the group's member list or the chat's
// participants, the profile kept on this device, the profile the service tells when asked
// (at most 30 unknown people per call, each asked once for the page's life), and until
// then, or when nobody knows, "Someone".

export const lookupBatchSize = 30;

export interface NameSources {
  nicknames: Readonly<Record<string, string>>;
  members: Readonly<Record<string, string>>;
  participants: Readonly<Record<string, string>>;
  looked: ReadonlyMap<string, string | null>;
}

const named = (v: string | null | undefined, id: string): v is string => typeof v === "string" && v.trim() !== "" && v !== id;

// The name of one sender, or null when nobody knows it (yet).
export function senderName(id: string, s: NameSources): string | null {
  for (const v of [s.nicknames[id], s.members[id], s.participants[id], s.looked.get(id)]) if (named(v, id)) return v;
  return null;
}

// The ids still to ask for, in batches of at most `size`, each once.
export function lookupBatches(ids: Iterable<string>, size = lookupBatchSize): string[][] {
  const unique = [...new Set(ids)];
  const out: string[][] = [];
  for (let i = 0; i < unique.length; i += size) out.push(unique.slice(i, i + size));
  return out;
}

export interface LookupDeps {
  snapshotName(id: string): Promise<string | null>;
  fetchNames(ids: readonly string[]): Promise<Map<string, string | null>>;
}

// The page's memory of looked-up names: a settled id is never asked again, and asking for
// an id already on its way waits for that call.
export class NameLookup {
  private readonly settled = new Map<string, string | null>();
  private readonly asking = new Set<string>();
  private readonly listeners = new Set<() => void>();
  private snapshot: ReadonlyMap<string, string | null> = new Map();

  constructor(private readonly deps: LookupDeps) {}

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  names = (): ReadonlyMap<string, string | null> => this.snapshot;

  private settle(entries: Iterable<[string, string | null]>): void {
    for (const [id, name] of entries) {
      this.settled.set(id, name);
      this.asking.delete(id);
    }
    this.snapshot = new Map(this.settled);
    for (const listener of this.listeners) listener();
  }

  async want(ids: Iterable<string>): Promise<void> {
    const fresh = [...new Set(ids)].filter((id) => !this.settled.has(id) && !this.asking.has(id));
    if (fresh.length === 0) return;
    for (const id of fresh) this.asking.add(id);
    // The device's copy first; only the rest goes to the service.
    const kept = await Promise.all(fresh.map(async (id) => [id, await this.deps.snapshotName(id).catch(() => null)] as const));
    const fromDevice = kept.filter((k): k is readonly [string, string] => k[1] !== null);
    if (fromDevice.length > 0) this.settle(fromDevice.map(([id, name]) => [id, name]));
    const missing = kept.filter((k) => k[1] === null).map(([id]) => id);
    for (const batch of lookupBatches(missing)) {
      try {
        const found = await this.deps.fetchNames(batch);
        this.settle(batch.map((id) => [id, found.get(id) ?? null]));
      } catch (error) {
        // Not settled: the next sighting asks again.
        for (const id of batch) this.asking.delete(id);
        console.warn("[groups] member names not looked up", error);
      }
    }
  }
}

function snapshotNameOf(record: unknown): string | null {
  if (!record || typeof record !== "object") return null;
  const name = (record as { displayName?: unknown }).displayName;
  return typeof name === "string" && name.trim() !== "" ? name : null;
}

let lookup: NameLookup | null = null;

// The page's one lookup, remembering for the page's life.
function pageLookup(): NameLookup {
  lookup ??= new NameLookup({
    snapshotName: async (id) => snapshotNameOf(await getProfileSnapshot(profileDb(), id)),
    fetchNames: async (ids) => {
      const found = new Map<string, string | null>();
      for (const p of ownerProfilesOf(await makeProfilesApi(pageServiceDeps).getProfiles(ids))) found.set(p.profileId, p.displayName);
      return found;
    },
  });
  return lookup;
}

// The thread's names with every group sender named: `base` (nicknames over participants)
// first, then the group's members, then the lookups; "Someone" while none has it.
export function useGroupSenderNames(
  groupId: string | null,
  senderIds: readonly string[],
  me: string,
  base: Readonly<Record<string, string>>,
  nicknames: Readonly<Record<string, string>>,
): Record<string, string> {
  const { t } = useTranslation();
  const names = pageLookup();
  const looked = useSyncExternalStore(names.subscribe, names.names);
  const group = useStore(groupStore, (s) => (groupId ? s.groups[groupId] : undefined));
  const members = useMemo(() => Object.fromEntries((group?.members ?? []).map((m) => [m.profileId, m.displayName])), [group]);
  const key = groupId ? [...new Set(senderIds)].filter((id) => id !== me && id !== "0").sort().join(",") : "";
  const sources = useMemo(() => ({ nicknames, members, participants: base, looked }), [nicknames, members, base, looked]);
  useEffect(() => {
    if (!key) return;
    const unknown = key.split(",").filter((id) => senderName(id, { ...sources, looked: new Map() }) === null);
    if (unknown.length > 0) void names.want(unknown);
  }, [key, sources, names]);
  return useMemo(() => {
    if (!key) return base as Record<string, string>;
    const out: Record<string, string> = { ...base };
    for (const id of key.split(",")) out[id] = senderName(id, sources) ?? t("group_chat.someone");
    return out;
  }, [key, base, sources, t]);
}
