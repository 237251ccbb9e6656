import { getSetting, setSetting, type ProfileDb } from "../../db";
import { createStore } from "../../lib/store";
import { ApiFunctionError } from "../../net/errors";
import type { Settings, SettingsPatch } from "../settings/api";

// The device's own privacy choices, kept in the profile database under "privacy" so that
// they hold while offline and follow the profile, not the device. The three account-wide
// read-receipt values are also the service's; `sync` says whether the service has them.

export interface LocalPrivacy {
  incognito: boolean;
  hideReadReceipts: boolean;
  showReadReceiptToggle: boolean;
  recordProfileViews: boolean;
  // Per conversation: hide receipts (true) or send them (false) whatever the account says.
  exceptions: Record<string, boolean>;
  // "never": this profile has not been compared with the service yet.
  sync: "never" | "synced" | "dirty";
  pendingConversations: string[];
}

export const defaultPrivacy: LocalPrivacy = {
  incognito: false,
  hideReadReceipts: false,
  showReadReceiptToggle: true,
  recordProfileViews: true,
  exceptions: {},
  sync: "never",
  pendingConversations: [],
};

export const readReceiptsChangedEvent = "tz-read-receipts-changed";
const settingKey = "privacy";

export function parsePrivacy(stored: unknown): LocalPrivacy {
  const o = typeof stored === "object" && stored !== null && !Array.isArray(stored) ? (stored as Record<string, unknown>) : {};
  const bool = (k: keyof LocalPrivacy) => (typeof o[k] === "boolean" ? (o[k] as boolean) : (defaultPrivacy[k] as boolean));
  const exceptions =
    typeof o.exceptions === "object" && o.exceptions !== null && !Array.isArray(o.exceptions)
      ? Object.fromEntries(Object.entries(o.exceptions).filter((e): e is [string, boolean] => typeof e[1] === "boolean"))
      : {};
  return {
    incognito: bool("incognito"),
    hideReadReceipts: bool("hideReadReceipts"),
    showReadReceiptToggle: bool("showReadReceiptToggle"),
    recordProfileViews: bool("recordProfileViews"),
    exceptions,
    sync: o.sync === "synced" || o.sync === "dirty" ? o.sync : "never",
    pendingConversations: Array.isArray(o.pendingConversations)
      ? o.pendingConversations.filter((c): c is string => typeof c === "string")
      : [],
  };
}

// What the page holds now; loaded per profile, written through on every change.
export const localPrivacy = createStore<LocalPrivacy>(defaultPrivacy);

export function incognitoOn(): boolean {
  return localPrivacy.get().incognito;
}

export async function loadLocalPrivacy(db: ProfileDb): Promise<LocalPrivacy> {
  let value = defaultPrivacy;
  try {
    value = parsePrivacy(await getSetting(db, settingKey));
  } catch {
    // no database (yet): the defaults stand in until the next load
  }
  localPrivacy.set(value);
  return value;
}

async function store(db: ProfileDb, value: LocalPrivacy): Promise<void> {
  localPrivacy.set(value);
  try {
    await setSetting(db, settingKey, value);
  } catch {
    // kept for this page; the next change writes it again
  }
}

export function setIncognito(db: ProfileDb, on: boolean): Promise<void> {
  return store(db, { ...localPrivacy.get(), incognito: on });
}

type ReceiptValues = Pick<LocalPrivacy, "hideReadReceipts" | "showReadReceiptToggle" | "recordProfileViews">;

// The account values as the service names them.
export function receiptPatch(p: ReceiptValues): SettingsPatch {
  return {
    privacy: { hideReadReceipts: p.hideReadReceipts, hideMyViews: !p.recordProfileViews },
    chat: { readReceiptToggle: p.showReadReceiptToggle },
  };
}

export interface SyncDeps {
  db: ProfileDb;
  updateMySettings(change: SettingsPatch): Promise<Settings>;
  // One conversation's exception; null removes it on the service.
  setConversationReadReceipts?(conversationId: string, hide: boolean | null): Promise<unknown>;
}

// A refusal that asking again would not change: the conversation is gone, or the service
// will not take the value. Signed out, timed out and throttled calls are tried again.
function finalRefusal(error: unknown): boolean {
  const status = error instanceof ApiFunctionError ? error.status : 0;
  return status >= 400 && status < 500 && status !== 401 && status !== 408 && status !== 429;
}

function exceptionOf(p: LocalPrivacy, conversationId: string): boolean | null {
  return Object.prototype.hasOwnProperty.call(p.exceptions, conversationId) ? (p.exceptions[conversationId] ?? null) : null;
}

// Each conversation whose exception has not reached the service, in turn. One that was
// changed again while its call ran stays pending, so its newer value goes next time.
async function sendPendingExceptions(deps: SyncDeps): Promise<void> {
  const send = deps.setConversationReadReceipts;
  if (!send) return;
  for (const conversationId of [...localPrivacy.get().pendingConversations]) {
    const sent = exceptionOf(localPrivacy.get(), conversationId);
    try {
      await send(conversationId, sent);
    } catch (error) {
      if (!finalRefusal(error)) {
        console.warn("[privacy] read-receipt exceptions not sent; tried again at the next start", error);
        return;
      }
    }
    const now = localPrivacy.get();
    if (exceptionOf(now, conversationId) !== sent) continue;
    await store(deps.db, { ...now, pendingConversations: now.pendingConversations.filter((c) => c !== conversationId) });
  }
}

let syncing: Promise<void> | null = null;

// Sends the account values while they are dirty, one sync at a time. A change made while
// the call was on its way keeps the state dirty, so it is sent next.
export function syncReadReceipts(deps: SyncDeps): Promise<void> {
  syncing ??= (async () => {
    try {
      while (localPrivacy.get().sync === "dirty") {
        const sent = localPrivacy.get();
        try {
          await deps.updateMySettings(receiptPatch(sent));
        } catch (error) {
          console.warn("[privacy] read-receipt settings not sent; tried again at the next start", error);
          return;
        }
        if (localPrivacy.get() !== sent) continue;
        await store(deps.db, { ...sent, sync: "synced" });
      }
      await sendPendingExceptions(deps);
    } finally {
      syncing = null;
    }
  })();
  return syncing;
}

export async function changeReadReceipts(deps: SyncDeps, change: Partial<ReceiptValues>): Promise<void> {
  await store(deps.db, { ...localPrivacy.get(), ...change, sync: "dirty" });
  window.dispatchEvent(new Event(readReceiptsChangedEvent));
  void syncReadReceipts(deps);
}

// The chat header's switch: hide (true) or send (false) receipts in this conversation
// whatever the account says, or null to follow the account again.
export async function changeConversationReceipts(deps: SyncDeps, conversationId: string, hide: boolean | null): Promise<void> {
  const current = localPrivacy.get();
  const exceptions = { ...current.exceptions };
  if (hide === null) delete exceptions[conversationId];
  else exceptions[conversationId] = hide;
  const pendingConversations = current.pendingConversations.includes(conversationId)
    ? current.pendingConversations
    : [...current.pendingConversations, conversationId];
  await store(deps.db, { ...current, exceptions, pendingConversations, sync: "dirty" });
  window.dispatchEvent(new Event(readReceiptsChangedEvent));
  void syncReadReceipts(deps);
}

// Whether marking this conversation read tells the partner: never while incognito, else
// the conversation's own choice, else the account's.
export function sendsReceipt(conversationId: string, p: LocalPrivacy = localPrivacy.get()): boolean {
  if (p.incognito) return false;
  return !(exceptionOf(p, conversationId) ?? p.hideReadReceipts);
}

// At sign-in: a profile never compared takes the stricter of both sides; a synced one
// takes the service's values; a dirty one keeps its own (they are on their way).
export function compareWithService(local: LocalPrivacy, settings: Settings): LocalPrivacy {
  if (local.sync === "dirty") return local;
  const service = {
    hideReadReceipts: settings.privacy?.hideReadReceipts ?? false,
    showReadReceiptToggle: settings.chat?.readReceiptToggle ?? true,
    recordProfileViews: !(settings.privacy?.hideMyViews ?? false),
  };
  if (local.sync === "synced") return { ...local, ...service };
  return {
    ...local,
    hideReadReceipts: local.hideReadReceipts || service.hideReadReceipts,
    showReadReceiptToggle: local.showReadReceiptToggle && service.showReadReceiptToggle,
    recordProfileViews: local.recordProfileViews && service.recordProfileViews,
    pendingConversations: Object.keys(local.exceptions),
    sync: "synced",
  };
}

function sameValues(a: LocalPrivacy, b: LocalPrivacy): boolean {
  return (
    a.sync === b.sync &&
    a.hideReadReceipts === b.hideReadReceipts &&
    a.showReadReceiptToggle === b.showReadReceiptToggle &&
    a.recordProfileViews === b.recordProfileViews &&
    a.pendingConversations.length === b.pendingConversations.length
  );
}

export async function adoptServiceValues(deps: SyncDeps, settings: Settings): Promise<void> {
  const local = localPrivacy.get();
  const next = compareWithService(local, settings);
  if (next === local || sameValues(next, local)) return;
  const merged = local.sync === "never";
  const changed =
    next.hideReadReceipts !== local.hideReadReceipts ||
    next.showReadReceiptToggle !== local.showReadReceiptToggle ||
    next.recordProfileViews !== local.recordProfileViews;
  // A merge that differs from the service's values is sent back so both sides agree.
  const differsFromService =
    merged &&
    (next.hideReadReceipts !== (settings.privacy?.hideReadReceipts ?? false) ||
      next.showReadReceiptToggle !== (settings.chat?.readReceiptToggle ?? true) ||
      next.recordProfileViews === (settings.privacy?.hideMyViews ?? false));
  await store(deps.db, differsFromService ? { ...next, sync: "dirty" } : next);
  if (changed) window.dispatchEvent(new Event(readReceiptsChangedEvent));
  if (differsFromService) void syncReadReceipts(deps);
}

// The conversation list names each chat's own choice as the service holds it (none: the
// chat follows the account). A chat whose local change has not reached the service keeps
// the local one; chats the list does not carry are left alone.
export function adoptConversationChoices(
  local: LocalPrivacy,
  conversations: readonly { id: string; hideReadReceipts?: unknown }[],
): LocalPrivacy {
  const exceptions = { ...local.exceptions };
  let changed = false;
  for (const { id, hideReadReceipts } of conversations) {
    if (local.pendingConversations.includes(id)) continue;
    const before = exceptionOf(local, id);
    const after = typeof hideReadReceipts === "boolean" ? hideReadReceipts : null;
    if (before === after) continue;
    if (after === null) delete exceptions[id];
    else exceptions[id] = after;
    changed = true;
  }
  return changed ? { ...local, exceptions } : local;
}

export async function adoptConversationList(
  deps: Pick<SyncDeps, "db">,
  conversations: readonly { id: string; hideReadReceipts?: unknown }[],
): Promise<void> {
  const local = localPrivacy.get();
  const next = adoptConversationChoices(local, conversations);
  if (next === local) return;
  await store(deps.db, next);
  window.dispatchEvent(new Event(readReceiptsChangedEvent));
}

export interface IncognitoDeps {
  db: ProfileDb;
  sendIncognito(on: boolean): Promise<unknown>;
}

// Opening the privacy screen: the service follows the device's flag; when it refuses
// incognito, the device gives it up too rather than show a mode the service won't keep.
export async function reconcileIncognito(deps: IncognitoDeps, serviceIncognito: boolean | null | undefined): Promise<void> {
  const local = localPrivacy.get().incognito;
  if ((serviceIncognito ?? false) === local) return;
  try {
    await deps.sendIncognito(local);
  } catch {
    if (local && localPrivacy.get().incognito) await setIncognito(deps.db, false);
  }
}

// The switch: on (or off) at once, back off when the service refuses turning it on.
export async function toggleIncognito(deps: IncognitoDeps, on: boolean): Promise<boolean> {
  await setIncognito(deps.db, on);
  try {
    await deps.sendIncognito(on);
    return true;
  } catch {
    if (on) await setIncognito(deps.db, false);
    return false;
  }
}
