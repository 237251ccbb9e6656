import { getSetting, setSetting, type ProfileDb } from "../../db";
import { isEnabled, noAutoTranslate, reconcile, synced, toggled, type AutoTranslateMaps } from "./autoTranslate";
import { announce } from "./settings";

// The per-conversation switch between the profile database and the service: a change is
// stored and shown at once and then sent; the service's values, whenever the conversation
// list brings them, are weighed against what this device last knew the service to have.
// A send that fails leaves the local choice standing: the next list shows the service
// still disagrees, and the choice is sent again then.

export const autoTranslateKey = "autoTranslate";

// "PATCH /conversations/{id}" with the switch.
export type SendSwitch = (conversationId: string, on: boolean) => Promise<unknown>;

const flags = (v: unknown): Record<string, true> => {
  if (typeof v !== "object" || v === null || Array.isArray(v)) return {};
  return Object.fromEntries(Object.entries(v).filter(([, on]) => on === true)) as Record<string, true>;
};

export async function loadAutoTranslate(db: ProfileDb): Promise<AutoTranslateMaps> {
  const stored = await getSetting<Partial<AutoTranslateMaps>>(db, autoTranslateKey).catch(() => null);
  if (!stored) return noAutoTranslate();
  return { enabledConversations: flags(stored.enabledConversations), syncedConversations: flags(stored.syncedConversations) };
}

async function saveAutoTranslate(db: ProfileDb, maps: AutoTranslateMaps): Promise<void> {
  await setSetting(db, autoTranslateKey, maps);
  announce();
}

const sameFlags = (a: Record<string, true>, b: Record<string, true>) =>
  Object.keys(a).length === Object.keys(b).length && Object.keys(a).every((id) => b[id] === true);
const sameMaps = (a: AutoTranslateMaps, b: AutoTranslateMaps) =>
  sameFlags(a.enabledConversations, b.enabledConversations) && sameFlags(a.syncedConversations, b.syncedConversations);

// Sends one value; once the service has it, and the user has not changed it since, the
// synced map records it.
async function sendValue(db: ProfileDb, conversationId: string, on: boolean, send: SendSwitch): Promise<void> {
  try {
    await send(conversationId, on);
  } catch (error) {
    console.warn("[translation] auto-translate not sent", error);
    return;
  }
  const now = await loadAutoTranslate(db);
  if (isEnabled(now, conversationId) !== on || (now.syncedConversations[conversationId] === true) === on) return;
  await saveAutoTranslate(db, synced(now, conversationId, on));
}

// Flips the conversation's switch; answers the maps as stored, before the service answers.
export async function toggleAutoTranslate(
  db: ProfileDb,
  conversationId: string,
  send: SendSwitch,
): Promise<{ maps: AutoTranslateMaps; sent: Promise<void> }> {
  const maps = toggled(await loadAutoTranslate(db), conversationId);
  await saveAutoTranslate(db, maps);
  return { maps, sent: sendValue(db, conversationId, isEnabled(maps, conversationId), send) };
}

export interface ListedConversation {
  id: string;
  autoTranslate?: boolean | null;
}

// The conversation list's values: the maps are settled against them and the local choices
// the service missed are sent again. Resolves once those sends are answered.
export async function adoptAutoTranslate(db: ProfileDb, conversations: readonly ListedConversation[], send: SendSwitch): Promise<void> {
  const service: Record<string, boolean> = {};
  for (const c of conversations) if (typeof c.autoTranslate === "boolean") service[c.id] = c.autoTranslate;
  if (Object.keys(service).length === 0) return;
  const before = await loadAutoTranslate(db);
  const { maps, resend } = reconcile(before, service);
  if (!sameMaps(before, maps)) await saveAutoTranslate(db, maps);
  await Promise.all(Object.entries(resend).map(([id, on]) => sendValue(db, id, on, send)));
}
