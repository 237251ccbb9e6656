import { getSetting, setSetting, type ProfileDb } from "../../../db";
import { createStore } from "../../../lib/store";

// Saved phrases: the list lives on the service; this device keeps only the display order
// (ids under one setting) and the last list it loaded, shown while the service fails.

export interface Phrase {
  id: string;
  text: string;
}

export const phraseOrderKey = "savedPhrasesOrder";
export const phrasesUpdatedEvent = "tz:saved-phrases-updated";

export interface PhraseCalls {
  getSavedPhrases(): Promise<Record<string, unknown>[]>;
  addSavedPhrase(text: string): Promise<Record<string, unknown>>;
  deleteSavedPhrase(id: string): Promise<unknown>;
}

export interface PhraseLog {
  warn(message: string, detail?: unknown): void;
}

// The phrases as the service lists them: trimmed, blank and repeated texts left out.
export function cleanPhrases(items: readonly Record<string, unknown>[]): Phrase[] {
  const seen = new Set<string>();
  const out: Phrase[] = [];
  for (const item of items) {
    const text = typeof item.text === "string" ? item.text.trim() : "";
    const id = item.id === null || item.id === undefined ? "" : String(item.id);
    if (text === "" || id === "" || seen.has(text)) continue;
    seen.add(text);
    out.push({ id, text });
  }
  return out;
}

// The stored order first; phrases it does not name follow in the service's order.
export function orderPhrases(list: readonly Phrase[], order: unknown): Phrase[] {
  const ids = Array.isArray(order) ? order.map(String) : [];
  const rank = new Map(ids.map((id, i) => [id, i]));
  const placed = list.filter((p) => rank.has(p.id)).sort((a, b) => rank.get(a.id)! - rank.get(b.id)!);
  return [...placed, ...list.filter((p) => !rank.has(p.id))];
}

// The edited texts as they will be kept: trimmed, no blanks, no repeats.
export function cleanTexts(texts: readonly string[]): string[] {
  return [...new Set(texts.map((t) => t.trim()).filter((t) => t !== ""))];
}

export interface PhrasePlan {
  remove: Phrase[];
  add: string[];
  texts: string[];
}

// What saving an edited list does on the service: phrases whose text is gone are deleted,
// new texts added; a text that stays keeps its id.
export function planPhraseSave(current: readonly Phrase[], edited: readonly string[]): PhrasePlan {
  const texts = cleanTexts(edited);
  const kept = new Set(texts);
  const known = new Set(current.map((p) => p.text));
  return { remove: current.filter((p) => !kept.has(p.text)), add: texts.filter((t) => !known.has(t)), texts };
}

// Saves the edited list; a single failed call is logged and the rest goes on. Answers the
// list as it now stands, in the edited order.
export async function savePhrases(
  deps: { api: PhraseCalls; db: ProfileDb | null; log?: PhraseLog; profile?: string },
  current: readonly Phrase[],
  edited: readonly string[],
): Promise<Phrase[]> {
  const log = deps.log ?? console;
  const plan = planPhraseSave(current, edited);
  for (const phrase of plan.remove) {
    try {
      await deps.api.deleteSavedPhrase(phrase.id);
    } catch (error) {
      log.warn("[phrases] delete failed", error);
    }
  }
  const ids = new Map(current.filter((p) => !plan.remove.includes(p)).map((p) => [p.text, p.id]));
  for (const text of plan.add) {
    try {
      const added = await deps.api.addSavedPhrase(text);
      if (added.id !== undefined && added.id !== null) ids.set(text, String(added.id));
    } catch (error) {
      log.warn("[phrases] add failed", error);
    }
  }
  const saved = plan.texts.flatMap((text) => (ids.has(text) ? [{ id: ids.get(text)!, text }] : []));
  if (deps.db) {
    try {
      await setSetting(deps.db, phraseOrderKey, saved.map((p) => p.id));
    } catch (error) {
      log.warn("[phrases] order not stored", error);
    }
  }
  if (deps.profile !== undefined) rememberPhrases(deps.profile, saved);
  window.dispatchEvent(new CustomEvent(phrasesUpdatedEvent, { detail: saved.map((p) => p.text) }));
  return saved;
}

// Phrases from the old local table go to the service once (those it does not have yet);
// the table is emptied afterwards.
export async function moveLegacyPhrases(db: ProfileDb, api: PhraseCalls, onService: readonly Phrase[], log: PhraseLog = console): Promise<boolean> {
  const rows = await db.select<{ phrase: string }>("SELECT phrase FROM saved_phrases ORDER BY created_at");
  if (rows.length === 0) return false;
  const known = new Set(onService.map((p) => p.text));
  for (const text of cleanTexts(rows.map((r) => String(r.phrase ?? "")))) {
    if (known.has(text)) continue;
    try {
      await api.addSavedPhrase(text);
    } catch (error) {
      log.warn("[phrases] legacy phrase not moved", error);
    }
  }
  await db.write("clear-legacy-phrases", (c) => c.execute("DELETE FROM saved_phrases"));
  return true;
}

// The last list each profile loaded, and the one load in flight.
const lastLoaded = createStore<Record<string, Phrase[]>>({});
const inFlight = createStore<{ profile: string; promise: Promise<Phrase[]> } | null>(null);

export function lastPhrases(profile: string): Phrase[] | null {
  return lastLoaded.get()[profile] ?? null;
}

export function rememberPhrases(profile: string, list: Phrase[]): void {
  lastLoaded.update((all) => ({ ...all, [profile]: list }));
}

// The profile's phrases in display order; when the service fails, the last list this
// profile loaded (or the failure, when there is none).
export function loadPhrases(profile: string, api: PhraseCalls, db: ProfileDb | null): Promise<Phrase[]> {
  const running = inFlight.get();
  if (running && running.profile === profile) return running.promise;
  const promise = (async () => {
    try {
      let list = cleanPhrases(await api.getSavedPhrases());
      if (db && (await moveLegacyPhrases(db, api, list).catch(() => false))) list = cleanPhrases(await api.getSavedPhrases());
      const order = db ? await getSetting(db, phraseOrderKey).catch(() => null) : null;
      const ordered = orderPhrases(list, order);
      rememberPhrases(profile, ordered);
      return ordered;
    } catch (error) {
      const last = lastPhrases(profile);
      if (last) return last;
      throw error;
    }
  })();
  const entry = { profile, promise };
  inFlight.set(entry);
  void promise
    .finally(() => {
      if (inFlight.get() === entry) inFlight.set(null);
    })
    .catch(() => {});
  return promise;
}
