import {
  deleteOfflineCachePrefix,
  deleteOutboxAction,
  deleteOutboxMessage,
  getOfflineCache,
  listOfflineCache,
  listOutboxActions,
  listOutboxMessages,
  saveOutboxAction,
  saveOutboxMessage,
  setOfflineCache,
  type OutboxPayload,
  type ProfileDb,
} from "../db";

// What offline mode needs from the profile database, narrow enough to stand in for
// with memory in tests.

export interface SavedEntry {
  key: string;
  value: unknown;
  updatedAt: number;
}

export interface OfflineStore {
  get(key: string): Promise<unknown>;
  list(prefix: string): Promise<SavedEntry[]>;
  put(key: string, value: unknown): Promise<void>;
  deletePrefix(prefix: string): Promise<void>;
}

export interface QueuedMessage {
  messageId: string;
  conversationId: string;
  payload: unknown;
  createdAt: number;
}

export interface QueuedAction {
  actionKey: string;
  kind: string;
  payload: unknown;
  createdAt: number;
}

// Both queues, oldest first.
export interface Outbox {
  messages(): Promise<QueuedMessage[]>;
  saveMessage(message: { messageId: string; conversationId: string; payload: unknown }): Promise<void>;
  deleteMessage(messageId: string): Promise<void>;
  actions(): Promise<QueuedAction[]>;
  // A later action of the same kind on the same profile replaces the earlier one.
  saveAction(action: { kind: string; profileId: string; payload: unknown }): Promise<void>;
  deleteAction(actionKey: string): Promise<void>;
}

export function profileOfflineStore(db: ProfileDb): OfflineStore {
  return {
    get: (key) => getOfflineCache(db, key),
    list: (prefix) => listOfflineCache(db, prefix),
    put: (key, value) => setOfflineCache(db, key, value),
    deletePrefix: (prefix) => deleteOfflineCachePrefix(db, prefix),
  };
}

export function profileOutbox(db: ProfileDb): Outbox {
  return {
    messages: () => listOutboxMessages(db),
    saveMessage: (m) => saveOutboxMessage(db, { ...m, payload: m.payload as OutboxPayload }),
    deleteMessage: (id) => deleteOutboxMessage(db, id),
    actions: () => listOutboxActions(db),
    saveAction: (a) => saveOutboxAction(db, a),
    deleteAction: (key) => deleteOutboxAction(db, key),
  };
}

export function memoryOfflineStore(now: () => number = Date.now): OfflineStore & { rows: Map<string, SavedEntry> } {
  const rows = new Map<string, SavedEntry>();
  return {
    rows,
    async get(key) {
      return rows.get(key)?.value ?? null;
    },
    async list(prefix) {
      return [...rows.values()].filter((r) => r.key.startsWith(prefix)).sort((a, b) => b.updatedAt - a.updatedAt);
    },
    async put(key, value) {
      rows.set(key, { key, value: JSON.parse(JSON.stringify(value ?? null)), updatedAt: now() });
    },
    async deletePrefix(prefix) {
      for (const key of [...rows.keys()]) if (key.startsWith(prefix)) rows.delete(key);
    },
  };
}

export function memoryOutbox(now: () => number = Date.now): Outbox {
  let messages: QueuedMessage[] = [];
  let actions: QueuedAction[] = [];
  return {
    async messages() {
      return [...messages];
    },
    async saveMessage(m) {
      const existing = messages.find((x) => x.messageId === m.messageId);
      if (existing) existing.payload = m.payload;
      else messages.push({ ...m, createdAt: now() });
    },
    async deleteMessage(id) {
      messages = messages.filter((m) => m.messageId !== id);
    },
    async actions() {
      return [...actions];
    },
    async saveAction(a) {
      const actionKey = `${a.kind}:${a.profileId}`;
      actions = [...actions.filter((x) => x.actionKey !== actionKey), { actionKey, kind: a.kind, payload: a.payload, createdAt: now() }];
    },
    async deleteAction(key) {
      actions = actions.filter((a) => a.actionKey !== key);
    },
  };
}
