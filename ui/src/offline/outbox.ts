import { isNetworkFailure } from "../bridge/errors";
import { api } from "../net/service";
import { isProblem } from "../net/errors";
import { sendRealtime } from "../realtime/client";
import type { Outbox, QueuedMessage } from "./store";

// Messages and actions written while offline, sent in order once the connection is
// back. A lost connection stops a run and keeps the rest; a refusal drops only the
// refused entry.

export interface MessagePayload {
  type: string;
  to: { profileId?: string | number; groupId?: string | number };
  body: unknown;
  replyTo?: unknown;
  clientId?: string;
}

export type ActionPayload =
  | { kind: "favorite"; profileId: string; favorite: boolean }
  | { kind: "tap"; profileId: string; tapType: number };

export interface OutboxSenders {
  sendMessage(payload: MessagePayload): Promise<unknown>;
  sendAction(action: ActionPayload): Promise<unknown>;
  // The chat's own row for a sent message, swapped for the service's copy.
  replaceLocal?(localMessageId: string, conversationId: string, message: unknown): Promise<void> | void;
}

// Over the websocket first; over REST when that fails for any reason but a refusal.
async function sendMessageDirect(payload: MessagePayload): Promise<unknown> {
  try {
    return await sendRealtime("message.send", payload);
  } catch (error) {
    if (isProblem(error)) throw error;
    return api("POST /messages", { body: payload });
  }
}

function sendActionDirect(action: ActionPayload): Promise<unknown> {
  const params = { id: action.profileId };
  if (action.kind === "tap") return api("POST /profiles/{id}/taps", { params, body: { type: action.tapType } });
  return api(action.favorite ? "PUT /profiles/{id}/favorite" : "DELETE /profiles/{id}/favorite", {
    params,
    body: action.favorite ? {} : undefined,
  });
}

export const directSenders: OutboxSenders = { sendMessage: sendMessageDirect, sendAction: sendActionDirect };

export function localMessageId(now = Date.now()): string {
  return `local:${now}:${Math.floor(Math.random() * 1e9)}`;
}

function dispatch(name: string, detail?: unknown): void {
  window.dispatchEvent(new CustomEvent(name, { detail }));
}

function isMessagePayload(value: unknown): value is MessagePayload {
  const v = value as MessagePayload | null;
  return typeof v === "object" && v !== null && typeof v.type === "string" && typeof v.to === "object" && v.to !== null;
}

function isActionPayload(value: unknown): value is ActionPayload {
  const v = value as ActionPayload | null;
  if (typeof v !== "object" || v === null || typeof v.profileId !== "string") return false;
  return (v.kind === "favorite" && typeof v.favorite === "boolean") || (v.kind === "tap" && typeof v.tapType === "number");
}

export class OutboxQueues {
  private messageRun: Promise<void> | null = null;
  private actionRun: Promise<void> | null = null;

  constructor(
    private readonly outbox: Outbox,
    private readonly senders: OutboxSenders = directSenders,
  ) {}

  async queueMessage(message: { messageId: string; conversationId: string; payload: MessagePayload }): Promise<void> {
    await this.outbox.saveMessage(message);
    dispatch("tz:outbox-changed");
  }

  // Reported as done at once; a queued tap is never mutual.
  async queueAction(action: ActionPayload): Promise<{ mutual: false } | undefined> {
    await this.outbox.saveAction({ kind: action.kind, profileId: action.profileId, payload: action });
    console.info("[outbox] action queued", action.kind, action.profileId);
    dispatch("tz:outbox-changed");
    return action.kind === "tap" ? { mutual: false } : undefined;
  }

  // One run at a time; a second call shares the running one.
  flushMessages(): Promise<void> {
    this.messageRun ??= this.runMessages().finally(() => {
      this.messageRun = null;
      dispatch("tz:outbox-changed");
    });
    return this.messageRun;
  }

  flushActions(): Promise<void> {
    this.actionRun ??= this.runActions().finally(() => {
      this.actionRun = null;
      dispatch("tz:outbox-changed");
    });
    return this.actionRun;
  }

  async flushAll(): Promise<void> {
    await this.flushMessages();
    await this.flushActions();
  }

  private async runMessages(): Promise<void> {
    let queued: QueuedMessage[];
    try {
      queued = await this.outbox.messages();
    } catch (error) {
      console.warn("[outbox] could not read the queue", error);
      return;
    }
    for (const item of queued) {
      if (!isMessagePayload(item.payload)) {
        await this.outbox.deleteMessage(item.messageId);
        continue;
      }
      let message: unknown;
      try {
        message = await this.senders.sendMessage(item.payload);
      } catch (error) {
        if (isNetworkFailure(error)) {
          console.warn("[outbox] connection lost while sending, keeping the queue");
          return;
        }
        await this.outbox.deleteMessage(item.messageId);
        dispatch("tz:outbox-failed", { localMessageId: item.messageId, conversationId: item.conversationId, error });
        continue;
      }
      await this.outbox.deleteMessage(item.messageId);
      await this.senders.replaceLocal?.(item.messageId, item.conversationId, message);
      dispatch("tz:outbox-sent", { localMessageId: item.messageId, conversationId: item.conversationId, message });
    }
  }

  private async runActions(): Promise<void> {
    let queued;
    try {
      queued = await this.outbox.actions();
    } catch (error) {
      console.warn("[outbox] could not read the action queue", error);
      return;
    }
    for (const item of queued) {
      if (!isActionPayload(item.payload)) {
        await this.outbox.deleteAction(item.actionKey);
        continue;
      }
      try {
        await this.senders.sendAction(item.payload);
      } catch (error) {
        if (isNetworkFailure(error)) {
          console.warn("[outbox] connection lost while replaying, keeping the queue");
          return;
        }
        console.warn("[outbox] action refused, dropped", item.actionKey, error);
      }
      await this.outbox.deleteAction(item.actionKey);
    }
  }
}
