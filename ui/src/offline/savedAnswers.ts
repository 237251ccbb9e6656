import type { Query, QueryClient, QueryKey } from "@tanstack/react-query";
import type { OfflineStore } from "./store";

// Successful query answers saved per profile, so an offline start shows the last
// known data; a new UI build throws them away.

export const answerPrefix = "rq:";
export const buildKey = "cache-build";
export const savedAnswerLimit = 524_288;
const droppedOnNewBuild = [answerPrefix, "grid:", "favorite-notes"];

// The data-export record carries its password and download address: never written down.
const neverSaved = new Set(["data-export"]);

interface SavedAnswer {
  queryKey: QueryKey;
  data: unknown;
  updatedAt: number;
}

// The text a query's answer is saved as, or null when it is not saved at all.
export function savedAnswerText(query: Pick<Query, "queryKey" | "meta" | "state">): string | null {
  if (query.meta?.persist === false) return null;
  if (neverSaved.has(String(query.queryKey[0]))) return null;
  if (query.state.data === undefined) return null;
  let text: string | undefined;
  try {
    text = JSON.stringify({ queryKey: query.queryKey, data: query.state.data, updatedAt: query.state.dataUpdatedAt });
  } catch {
    return null;
  }
  if (text === undefined || text.length > savedAnswerLimit) return null;
  return text;
}

export class SavedAnswers {
  private restoring = false;

  constructor(
    private readonly client: QueryClient,
    private readonly store: OfflineStore,
  ) {}

  // Saves every successful answer from now on; the returned function stops it.
  persist(): () => void {
    return this.client.getQueryCache().subscribe((event) => {
      if (this.restoring || event.type !== "updated" || event.action.type !== "success") return;
      const query = event.query;
      const text = savedAnswerText(query);
      if (text === null) return;
      const key = answerPrefix + query.queryHash;
      this.store.put(key, JSON.parse(text)).catch((error: unknown) => console.warn("[offline-cache] write failed", key, error));
    });
  }

  // Answers written by another build are not trusted.
  async checkBuild(build: string): Promise<void> {
    try {
      if ((await this.store.get(buildKey)) === build) return;
      for (const prefix of droppedOnNewBuild) await this.store.deletePrefix(prefix);
      await this.store.put(buildKey, build);
      console.warn("[offline-cache] dropped answers from another build");
    } catch (error) {
      console.warn("[offline-cache] build check failed", error);
    }
  }

  // Puts saved answers into the cache unless it holds newer data, then marks them
  // stale so the ones on screen fetch again.
  async restore(): Promise<{ restored: number; skipped: number }> {
    let rows;
    try {
      rows = await this.store.list(answerPrefix);
    } catch (error) {
      console.warn("[offline-cache] read failed", answerPrefix, error);
      return { restored: 0, skipped: 0 };
    }
    const restoredKeys: QueryKey[] = [];
    let skipped = 0;
    this.restoring = true;
    try {
      for (const row of rows) {
        const saved = row.value as Partial<SavedAnswer> | null;
        if (!saved || !Array.isArray(saved.queryKey) || saved.data === undefined || saved.data === null) {
          skipped += 1;
          continue;
        }
        const updatedAt = typeof saved.updatedAt === "number" ? saved.updatedAt : row.updatedAt;
        const held = this.client.getQueryState(saved.queryKey);
        if (held?.data !== undefined && held.dataUpdatedAt >= updatedAt) {
          skipped += 1;
          continue;
        }
        this.client.setQueryData(saved.queryKey, saved.data, { updatedAt });
        restoredKeys.push(saved.queryKey);
      }
    } finally {
      this.restoring = false;
    }
    for (const queryKey of restoredKeys) void this.client.invalidateQueries({ queryKey, exact: true });
    console.info("[offline-cache] queries restored", { restored: restoredKeys.length, skipped });
    return { restored: restoredKeys.length, skipped };
  }
}
