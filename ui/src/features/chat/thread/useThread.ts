import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { flushSync } from "react-dom";
import { useTranslation } from "react-i18next";
import { deleteMessage as deleteStored, markMessageUnsentLocally, messagePage, profileDb, type ChatMessage } from "../../../db";
import { showToast } from "../../../kit";
import { isOffline } from "../../../net/connectivity";
import { errorText, isProblem } from "../../../net/errors";
import { useStore } from "../../../lib/store";
import { charactersOver, maxTextLength } from "../../../domain/chat/api";
import { localPrivacy, sendsReceipt } from "../../../domain/privacy/localPrivacy";
import type { ChatApi, MessageTarget } from "../../../domain/chat/api";
import { MessageStore } from "../messageStore";
import {
  clientIdFor,
  hasReacted,
  isPlaceholder,
  lockReceived,
  mergeInto,
  newLocalId,
  sendRequest,
  SendBodyError,
  type SendInput,
  viewsLeft,
  type ThreadMessage,
} from "../../../domain/chat/messages";
import type { OpenedMedia } from "./ViewLimitedViewer";
import { currentChatSession } from "../ChatRealtime";
import { recoverAddresses, reloadBefore, withStoredAddresses } from "./recovery";
import { asStoredUnsent, forgetUnsent, keptAttachmentOf, queuedIds, readKeptFile, settledBy, storeUnsent, type KeptAttachment } from "../../../domain/chat/unsent";
import { isProvisional } from "../target";
import { keepMessageMedia } from "../media/keptMedia";

// One open conversation: its messages from the database and the service, live changes,
// and every change the user makes, shown at once and rolled back when the service refuses.

export const pageSize = 20;
export const typingShownMs = 8000;

function isRecord(v: unknown): v is Record<string, unknown> {
  return typeof v === "object" && v !== null && !Array.isArray(v);
}

const text = (v: unknown) => (v === null || v === undefined ? "" : String(v));

// Any copy of a message, from the service, a live frame or the database, as the thread holds it.
export function toThreadMessage(raw: unknown, conversationId: string, me: string): ThreadMessage | null {
  if (!isRecord(raw) || raw.id === undefined) return null;
  const reply = isRecord(raw.replyTo) ? toThreadMessage(raw.replyTo, conversationId, me) : null;
  const m: ThreadMessage = {
    id: text(raw.id),
    conversationId: text(raw.conversationId) || conversationId,
    senderId: text(raw.senderId),
    sentAt: typeof raw.sentAt === "number" ? raw.sentAt : Date.now(),
    editedAt: typeof raw.editedAt === "number" ? raw.editedAt : null,
    unsent: raw.unsent === true,
    type: typeof raw.type === "string" ? raw.type : "Unknown",
    body: isRecord(raw.body) ? raw.body : null,
    reactions: Array.isArray(raw.reactions)
      ? raw.reactions.filter(isRecord).map((r) => ({ profileId: text(r.profileId), type: typeof r.type === "number" ? r.type : 1 }))
      : [],
    replyTo: reply ? { ...reply, replyTo: null } : null,
    dynamic: raw.dynamic === true,
    clientId: typeof raw.clientId === "string" ? raw.clientId : undefined,
    localHistory: raw.localHistory === true,
  };
  return lockReceived(m, me);
}

export interface TypingState {
  profileId: string;
  until: number;
}

export interface ThreadDeps {
  api: ChatApi;
  me: string;
  conversationId: string;
  target: MessageTarget | null;
  archived: boolean;
  // A group's slow mode: told of each send, and first to explain a refusal.
  sendGuard?: { sent(): void; refused(error: unknown): string | null };
  // A thread opened for a person before any conversation with them exists: told the
  // conversation the service made of its first message.
  onCreated?: (conversationId: string) => void;
}

// The newest and the oldest of a page by the time they were sent: the service may list a
// page newest first or oldest first.
export function pageSpan<T extends { sentAt: number }>(items: readonly T[]): { newest: T | null; oldest: T | null } {
  let newest: T | null = null;
  let oldest: T | null = null;
  for (const m of items) {
    if (newest === null || m.sentAt >= newest.sentAt) newest = m;
    if (oldest === null || m.sentAt < oldest.sentAt) oldest = m;
  }
  return { newest, oldest };
}

// The same recipient object while it names the same person or group: the pane makes a
// new one on every render, and every send function made from it was made anew with it,
// drawing the composer again for each echo and incoming message.
function useSameTarget(target: MessageTarget | null): MessageTarget | null {
  const key = target === null ? "" : "groupId" in target ? `group:${target.groupId}` : `profile:${target.profileId}`;
  // eslint-disable-next-line react-hooks/exhaustive-deps
  return useMemo(() => target, [key]);
}

export function useThread({ api, me, conversationId, target: given, archived, sendGuard, onCreated }: ThreadDeps) {
  // Nothing of a thread not yet a conversation is on the service or in the database.
  const provisional = isProvisional(conversationId);
  const { t } = useTranslation();
  const target = useSameTarget(given);
  const [messages, setMessages] = useState<ThreadMessage[]>([]);
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState<string | null>(null);
  const [hasMore, setHasMore] = useState(false);
  const [typing, setTyping] = useState<TypingState[]>([]);
  const [partnerReadAt, setPartnerReadAt] = useState<number | null>(null);
  const privacy = useStore(localPrivacy);
  const list = useRef<ThreadMessage[]>([]);
  const loadingOlder = useRef(false);
  const previews = useRef<string[]>([]);
  useEffect(() => {
    const urls = previews.current;
    return () => urls.forEach((u) => URL.revokeObjectURL(u));
  }, []);
  const receiptWrite = useRef<Promise<unknown>>(Promise.resolve());
  const db = useMemo(() => {
    try {
      return profileDb();
    } catch {
      return null;
    }
  }, []);
  // The chat session's store where it writes to the same database: each store reads a
  // message's stored copy, merges and saves in turn, but two stores interleave, and the
  // session's save of a copy read before the thread stored a found media address put the
  // address-less copy back over it.
  const store = useMemo(() => {
    if (!db) return null;
    const shared = currentChatSession()?.store;
    return shared?.writesTo(db) ? shared : new MessageStore(db);
  }, [db]);

  const apply = useCallback((next: (current: ThreadMessage[]) => ThreadMessage[]) => {
    list.current = next(list.current);
    setMessages(list.current);
  }, []);
  const replaceOne = useCallback(
    (id: string, change: (m: ThreadMessage) => ThreadMessage | null) =>
      apply((current) => current.flatMap((m) => (m.id === id ? (change(m) ?? []) : [m]))),
    [apply],
  );

  // Storage failures never touch the shown thread.
  const keep = useCallback(
    (items: ThreadMessage[], readAt?: number | null) => {
      if (!store) return;
      const real = items.filter((m) => !isPlaceholder(m.id));
      // A new thread's first message is kept under the conversation the service made of it.
      const under = provisional ? real[0]?.conversationId : conversationId;
      if (!under || isProvisional(under)) return;
      void store.store(under, real, { readAt }).catch((e: unknown) => console.warn("[chat] messages not stored", e));
      keepMessageMedia(real.map((m) => ({ ...m, conversationId: under })));
    },
    [store, conversationId, provisional],
  );
  // The first message sent in a new thread names its conversation.
  const created = useCallback(
    (m: ThreadMessage | null) => {
      if (provisional && m && !isProvisional(m.conversationId) && m.conversationId !== conversationId) onCreated?.(m.conversationId);
    },
    [provisional, conversationId, onCreated],
  );

  // A placeholder is written down until the service has it: what the person wrote outlives
  // a failed send and a restart.
  const remember = useCallback(
    (m: ThreadMessage, kept?: KeptAttachment) => {
      if (db) void storeUnsent(db, m, kept).catch((e: unknown) => console.warn("[chat] unsent message not stored", e));
    },
    [db],
  );
  const forget = useCallback(
    (localId: string, kept?: KeptAttachment | null) => {
      if (db) void forgetUnsent(db, localId, kept).catch((e: unknown) => console.warn("[chat] unsent row not removed", e));
    },
    [db],
  );

  const markRead = useCallback(
    async (messageId: string) => {
      if (archived || provisional || isPlaceholder(messageId)) return;
      await receiptWrite.current.catch(() => {});
      try {
        await api.markRead(conversationId, messageId, sendsReceipt(conversationId));
      } catch (e) {
        console.warn("[chat] mark read failed", e);
      }
    },
    [api, conversationId, archived, provisional],
  );

  const fromStored = useCallback(
    (rows: ChatMessage[]) => rows.map((r) => toThreadMessage(r, conversationId, me)).filter((m): m is ThreadMessage => m !== null),
    [conversationId, me],
  );

  // The stored messages first, then the service's newest page over them. Both are asked
  // for at once: the page's round trip no longer waits for the database's.
  const load = useCallback(async () => {
    if (provisional) {
      setLoading(false);
      return;
    }
    const asked = archived ? null : api.listMessages(conversationId, { limit: pageSize });
    // Its failure is taken below, once the stored messages are shown.
    asked?.catch(() => {});
    const stored = db ? await messagePage(db, conversationId, { limit: pageSize }).catch(() => []) : [];
    const queued = db && stored.some((r) => isPlaceholder(r.id)) ? await queuedIds(db) : new Set<string>();
    // A placeholder already shown is this page's own, its state the live one: only those
    // the page does not show yet (after a restart) come from the rows.
    const shownIds = new Set(list.current.map((m) => m.id));
    const fresh = stored.filter((r) => !(isPlaceholder(r.id) && shownIds.has(r.id)));
    if (fresh.length > 0) apply((current) => mergeInto(current, fromStored(fresh).map((m) => asStoredUnsent(m, queued))));
    // A photo left unsent shows its kept file again.
    for (const r of fresh) {
      const file = isPlaceholder(r.id) ? keptAttachmentOf(r) : null;
      if (!file || file.kind !== "image") continue;
      void readKeptFile(file).then(
        (picked) => {
          const url = URL.createObjectURL(picked);
          previews.current.push(url);
          replaceOne(r.id, (m) => ({ ...m, body: { ...m.body, url } }));
        },
        (e: unknown) => console.warn("[chat] kept file unreadable", e),
      );
    }
    if (!asked) {
      setLoading(false);
      return;
    }
    try {
      const page = await asked;
      const storedCopies = new Map(fromStored(stored).map((m) => [m.id, m]));
      const items = withStoredAddresses(
        page.items.map((m) => toThreadMessage(m, conversationId, me)).filter((m): m is ThreadMessage => m !== null),
        storedCopies,
      );
      const span = pageSpan(items);
      const oldest = span.oldest?.sentAt ?? Infinity;
      const pageIds = new Set(items.map((m) => m.id));
      // A message left "Not sent" whose send reached the service after all is the page's copy now.
      const arrived = list.current.filter((m) => m.clientState === "failed" && isPlaceholder(m.id) && settledBy(m.id, items));
      if (db) for (const m of arrived) void forgetUnsent(db, m.id).catch((e: unknown) => console.warn("[chat] unsent row not removed", e));
      // What the device holds inside the page's span but the service no longer lists.
      apply((current) =>
        mergeInto(
          current
            .filter((m) => !arrived.includes(m))
            .map((m) => (!pageIds.has(m.id) && !isPlaceholder(m.id) && m.sentAt >= oldest ? { ...m, _localOnly: true } : m)),
          items,
        ),
      );
      setHasMore(page.hasMore);
      setError(null);
      keep(items, page.readAt);
      // The newest by the time sent, whatever order the page came in.
      if (span.newest) void markRead(span.newest.id);
      void recoverAddresses(items, conversationId, {
        getMessage: (id) => api.getMessage(id),
        receivedMedia: (id) => api.getConversationMedia(id, "received"),
      }).then((changed) => {
        if (changed.length === 0) return;
        apply((current) => mergeInto(current, changed.filter((m) => current.some((x) => x.id === m.id))));
        keep(changed);
      });
    } catch (e) {
      // A conversation the service no longer has, or a group I was taken out of, is kept
      // on this device as an archive: its stored messages stay shown.
      const gone = isProblem(e) && (e.status === 404 || (e.status === 403 && conversationId.startsWith("group:")));
      if (gone) {
        setError(null);
        void currentChatSession()
          ?.setArchived(conversationId, true, e.status === 404 ? "not_found" : "group_removed")
          .catch((err: unknown) => console.warn("[chat] archive not stored", err));
      } else setError(errorText(e, t("chat.errors.load_messages")));
    } finally {
      setLoading(false);
    }
  }, [api, conversationId, me, archived, provisional, db, apply, replaceOne, fromStored, keep, markRead, t]);

  const loadOlder = useCallback(async () => {
    if (loadingOlder.current) return;
    const oldest = list.current.find((m) => !isPlaceholder(m.id));
    if (!oldest) return;
    loadingOlder.current = true;
    try {
      if (hasMore && !oldest._localOnly) {
        const page = await api.listMessages(conversationId, { before: oldest.id, limit: pageSize });
        const items = page.items.map((m) => toThreadMessage(m, conversationId, me)).filter((m): m is ThreadMessage => m !== null);
        apply((current) => mergeInto(current, items));
        setHasMore(page.hasMore);
        keep(items);
      } else if (db) {
        const stored = await messagePage(db, conversationId, { before: oldest.sentAt, limit: pageSize });
        apply((current) => mergeInto(current, fromStored(stored).map((m) => ({ ...m, _localOnly: true }))));
      }
    } catch (e) {
      showToast(errorText(e, t("chat.errors.load_messages")), "error");
    } finally {
      loadingOlder.current = false;
    }
  }, [api, conversationId, me, hasMore, db, apply, fromStored, keep, t]);

  // The pane is remade for another conversation, so this runs once per conversation.
  const started = useRef(false);
  useEffect(() => {
    if (started.current) return;
    started.current = true;
    void load();
  }, [load]);

  // Live changes of this conversation.
  useEffect(() => {
    const onEvent = (e: Event) => {
      const detail = (e as CustomEvent<{ type?: string; data?: unknown }>).detail;
      if (!detail || !isRecord(detail.data)) return;
      const data = detail.data;
      if (detail.type === "message" && text(data.conversationId) === conversationId) {
        const m = toThreadMessage(data, conversationId, me);
        if (!m) return;
        apply((current) => {
          // The echo of my own send can come before the send's answer. Looked for from the
          // newest end and by client id first: most echoes come after the answer and find
          // none, and a test of every loaded message's id cost a few ms a frame.
          const placeholder = m.clientId ? findLastPlaceholder(current, m.clientId) : undefined;
          return mergeInto(placeholder ? current.filter((x) => x !== placeholder) : current, [m]);
        });
        // Unchanged when the sender was not typing: every message frame would draw the pane.
        setTyping((list) => (list.some((x) => x.profileId === m.senderId) ? list.filter((x) => x.profileId !== m.senderId) : list));
        if (m.senderId !== me && !m.editedAt && !m.unsent) void markRead(m.id);
      } else if (detail.type === "message.deleted" && text(data.conversationId || conversationId) === conversationId) {
        const id = text(data.messageId);
        apply((current) => current.filter((m) => m.id !== id));
      } else if (detail.type === "conversation.read" && text(data.conversationId) === conversationId && text(data.profileId) !== me) {
        if (typeof data.readAt === "number") setPartnerReadAt(data.readAt);
      }
    };
    const onTyping = (e: Event) => {
      const d = (e as CustomEvent<{ conversationId?: string; profileId?: string; status?: string }>).detail;
      if (!d || d.conversationId !== conversationId || !d.profileId || d.profileId === me) return;
      const profileId = d.profileId;
      setTyping((list) => {
        const others = list.filter((x) => x.profileId !== profileId);
        return d.status === "Typing" ? [...others, { profileId, until: Date.now() + typingShownMs }] : others;
      });
    };
    const onOutboxSent = (e: Event) => {
      const d = (e as CustomEvent<{ localMessageId?: string; conversationId?: string; message?: unknown }>).detail;
      if (!d || d.conversationId !== conversationId || !d.localMessageId) return;
      const m = toThreadMessage(d.message, conversationId, me);
      apply((current) => mergeInto(current.filter((x) => x.id !== d.localMessageId), m ? [m] : []));
      if (m) keep([m]);
    };
    const onOutboxFailed = (e: Event) => {
      const d = (e as CustomEvent<{ localMessageId?: string; conversationId?: string }>).detail;
      if (!d || d.conversationId !== conversationId || !d.localMessageId) return;
      replaceOne(d.localMessageId, (m) => ({ ...m, clientState: "failed", error: t("offline.queued_failed") }));
    };
    const onReconnected = () => void load();
    window.addEventListener("tz:chat-realtime-event", onEvent);
    window.addEventListener("tz:typing-status", onTyping);
    window.addEventListener("tz:outbox-sent", onOutboxSent);
    window.addEventListener("tz:outbox-failed", onOutboxFailed);
    window.addEventListener("tz:network-reconnected", onReconnected);
    return () => {
      window.removeEventListener("tz:chat-realtime-event", onEvent);
      window.removeEventListener("tz:typing-status", onTyping);
      window.removeEventListener("tz:outbox-sent", onOutboxSent);
      window.removeEventListener("tz:outbox-failed", onOutboxFailed);
      window.removeEventListener("tz:network-reconnected", onReconnected);
    };
  }, [conversationId, me, apply, replaceOne, markRead, load, keep, t]);

  // Addresses that expire are renewed by a quiet reload of the newest page before they do.
  const expiries = useMemo(() => new WeakMap<ThreadMessage, readonly number[]>(), []);
  const renewAt = useMemo(() => (archived ? null : reloadBefore(messages, undefined, undefined, expiries)), [messages, archived, expiries]);
  useEffect(() => {
    if (renewAt === null) return;
    const timer = setTimeout(() => void load(), Math.min(renewAt - Date.now(), 2_000_000_000));
    return () => clearTimeout(timer);
  }, [renewAt, load]);

  // A typing line goes 8 s after the last sign of typing.
  useEffect(() => {
    if (typing.length === 0) return;
    const next = Math.min(...typing.map((x) => x.until));
    const timer = setTimeout(() => setTyping((list) => list.filter((x) => x.until > Date.now())), Math.max(0, next - Date.now()) + 10);
    return () => clearTimeout(timer);
  }, [typing]);

  const failText = useCallback(
    (e: unknown) => {
      if (isProblem(e) && e.status === 429) return t("chat.sending_too_fast_please_wait_and");
      if (isProblem(e, "profile_photo_required")) {
        const reason = e.problem.reason;
        return t(reason === "face" ? "chat.photo_required.error_face" : "chat.photo_required.error_photo");
      }
      return errorText(e, t("chat.errors.send_failed"));
    },
    [t],
  );

  // Sends (or sends again) the text under a placeholder id.
  const deliver = useCallback(
    async (localId: string, body: string, reply: ThreadMessage | null) => {
      if (!target) return;
      try {
        const request = sendRequest(target, { kind: "Text", text: body }, { localId, replyTo: reply?.id ?? null });
        const answer = await api.sendMessage(request);
        const m = toThreadMessage(answer, conversationId, me);
        // The answer is what the person waits for: drawn now, in this task, rather than
        // after the frames that came with it (the reply, the inbox's own work) have run.
        flushSync(() => apply((current) => mergeInto(current.filter((x) => x.id !== localId), m ? [m] : [])));
        if (m) keep([m]);
        forget(localId);
        created(m);
        sendGuard?.sent();
      } catch (e) {
        replaceOne(localId, (m) => ({ ...m, clientState: "failed" }));
        const held = sendGuard?.refused(e) ?? null;
        showToast(held ?? (e instanceof SendBodyError ? t("chat.errors.send_failed") : failText(e)), "error");
      }
    },
    [api, target, conversationId, me, apply, replaceOne, keep, forget, created, failText, t, sendGuard],
  );

  const sendText = useCallback(
    async (raw: string, reply: ThreadMessage | null): Promise<boolean> => {
      if (!me) return false;
      if (!target) {
        showToast(t("chat.errors.missing_recipient"), "error");
        return false;
      }
      const body = raw.trim();
      if (body === "") return false;
      const over = charactersOver(body);
      if (over > 0) {
        showToast(t("chat.errors.text_too_long", { max: maxTextLength, count: over }), "error");
        return false;
      }
      if (isOffline()) {
        try {
          const localId = await api.queueText(conversationId, target, body, reply?.id ?? null);
          const queuedOne = placeholder(localId, body, reply, "pending");
          apply((current) => [...current, queuedOne]);
          remember(queuedOne);
          showToast(t("offline.queued"), "info");
          return true;
        } catch (e) {
          showToast(errorText(e, t("chat.errors.send_failed")), "error");
          return false;
        }
      }
      const localId = newLocalId();
      const written = placeholder(localId, body, reply, "pending");
      apply((current) => [...current, written]);
      remember(written);
      void deliver(localId, body, reply);
      return true;

      function placeholder(id: string, textBody: string, replied: ThreadMessage | null, state: "pending"): ThreadMessage {
        return {
          id,
          conversationId,
          senderId: me,
          sentAt: Date.now(),
          editedAt: null,
          unsent: false,
          type: "Text",
          body: { text: textBody },
          reactions: [],
          replyTo: replied ? { ...replied, replyTo: null } : null,
          clientId: clientIdFor(id),
          clientState: state,
        };
      }
    },
    [api, me, target, conversationId, apply, deliver, remember, t],
  );

  const retry = useCallback(
    (m: ThreadMessage) => {
      // An attachment whose file is gone can only be picked again.
      if (m.type !== "Text") {
        showToast(t(m.type === "Video" ? "chat.please_re_upload_this_video" : "chat.please_re_upload_this_image"), "error");
        return;
      }
      const body = typeof m.body?.text === "string" ? m.body.text : "";
      replaceOne(m.id, (x) => ({ ...x, clientState: "pending" }));
      void deliver(m.id, body, m.replyTo ? { ...m.replyTo, replyTo: null } : null);
    },
    [deliver, replaceOne, t],
  );

  const react = useCallback(
    async (m: ThreadMessage) => {
      if (hasReacted(m, me) || isPlaceholder(m.id) || m.unsent) return;
      replaceOne(m.id, (x) => ({ ...x, reactions: [...x.reactions, { profileId: me, type: 1 }] }));
      try {
        await api.reactToMessage(m.id, 1);
      } catch (e) {
        replaceOne(m.id, (x) => ({ ...x, reactions: x.reactions.filter((r) => !(r.profileId === me && r.type === 1)) }));
        showToast(errorText(e, t("chat.errors.react_failed")), "error");
      }
    },
    [api, me, replaceOne, t],
  );

  const edit = useCallback(
    async (m: ThreadMessage, next: string) => {
      const body = next.trim();
      if (body === "" || body === (m.body?.text ?? "")) return;
      replaceOne(m.id, (x) => ({ ...x, body: { ...x.body, text: body }, editedAt: Date.now() }));
      try {
        const answer = toThreadMessage(await api.editMessage(m.id, body), conversationId, me);
        if (answer) {
          replaceOne(m.id, () => answer);
          keep([answer]);
        }
      } catch (e) {
        replaceOne(m.id, () => m);
        showToast(errorText(e, t("chat.errors.edit_failed")), "error");
      }
    },
    [api, conversationId, me, replaceOne, keep, t],
  );

  const restore = useCallback((snapshot: ThreadMessage[]) => apply(() => snapshot), [apply]);

  const unsend = useCallback(
    async (m: ThreadMessage) => {
      if (isPlaceholder(m.id)) {
        apply((current) => current.filter((x) => x.id !== m.id));
        forget(m.id, keptAttachmentOf(m));
        return;
      }
      const snapshot = list.current;
      replaceOne(m.id, (x) => ({ ...x, unsent: true, localHistory: true }));
      try {
        await api.unsendMessage(m.id);
        if (db) await markMessageUnsentLocally(db, m.id).catch((e: unknown) => console.warn("[chat] unsend not stored", e));
      } catch (e) {
        restore(snapshot);
        showToast(errorText(e, t("chat.errors.unsend_failed")), "error");
      }
    },
    [api, db, apply, replaceOne, restore, forget, t],
  );

  const deleteForMe = useCallback(
    async (m: ThreadMessage) => {
      const snapshot = list.current;
      apply((current) => current.filter((x) => x.id !== m.id));
      if (isPlaceholder(m.id)) {
        forget(m.id, keptAttachmentOf(m));
        return;
      }
      try {
        await api.deleteMessage(m.id);
        store?.deleted.add(m.id);
        if (db) await deleteStored(db, m.id).catch((e: unknown) => console.warn("[chat] delete not stored", e));
      } catch (e) {
        restore(snapshot);
        showToast(errorText(e, t("chat.errors.delete_failed")), "error");
      }
    },
    [api, db, store, apply, restore, forget, t],
  );

  // A view-limited message of someone else, fetched with a fresh address (the service
  // counts the view); one opening per message at a time.
  const opening = useRef(new Set<string>());
  const openViewLimited = useCallback(
    async (m: ThreadMessage): Promise<OpenedMedia | null> => {
      if (viewsLeft(m) === 0) {
        showToast(t("chat.no_views_left"), "info");
        return null;
      }
      if (isOffline()) {
        showToast(t("chat.youre_offline_this_can_only_be"), "info");
        return null;
      }
      if (opening.current.has(m.id)) return null;
      opening.current.add(m.id);
      try {
        const fresh = await api.getMessage(m.id);
        const url = typeof fresh.body?.url === "string" ? fresh.body.url : "";
        const shown = toThreadMessage(url ? fresh : { ...fresh, body: { ...fresh.body, viewsRemaining: 0 } }, conversationId, me);
        if (shown) {
          replaceOne(m.id, () => shown);
          keep([shown]);
        }
        if (!url) {
          showToast(t("chat.no_views_left"), "info");
          return null;
        }
        return { kind: m.type === "ExpiringImage" ? "image" : "video", url, looping: fresh.body?.looping === true };
      } catch (e) {
        showToast(errorText(e, t("chat.errors.load_messages")), "error");
        return null;
      } finally {
        opening.current.delete(m.id);
      }
    },
    [api, conversationId, me, replaceOne, keep, t],
  );

  // Messages the composer's media side sends: placeholders it places and settles itself.
  const sendInput = useCallback(
    async (input: SendInput, localId: string, replyTo: string | null): Promise<ThreadMessage | null> => {
      if (!target) throw new Error(t("chat.errors.missing_recipient"));
      const answer = await api.sendMessage(sendRequest(target, input, { localId, replyTo }));
      const m = toThreadMessage(answer, conversationId, me);
      if (m) keep([m]);
      created(m);
      return m;
    },
    [api, target, conversationId, me, keep, created, t],
  );
  const local = useMemo(
    () => ({
      place: (items: ThreadMessage[]) => apply((current) => [...current, ...items]),
      settle: (localId: string, sent: ThreadMessage | null) =>
        apply((current) => mergeInto(current.filter((x) => x.id !== localId), sent ? [sent] : [])),
      patch: (localId: string, change: Partial<ThreadMessage>) => replaceOne(localId, (m) => ({ ...m, ...change })),
      drop: (localIds: string[]) => apply((current) => current.filter((x) => !localIds.includes(x.id))),
      remember,
      forget,
    }),
    [apply, replaceOne, remember, forget],
  );

  // The receipt setting is written before any read mark that follows it.
  const trackReceiptWrite = useCallback((write: Promise<unknown>) => {
    receiptWrite.current = write.catch(() => {});
  }, []);

  return {
    messages,
    loading,
    error,
    hasMore,
    typing,
    partnerReadAt,
    receiptsOn: sendsReceipt(conversationId, privacy),
    showReceiptToggle: privacy.showReadReceiptToggle,
    reload: () => {
      setError(null);
      setLoading(true);
      void load();
    },
    loadOlder,
    sendText,
    retry,
    react,
    edit,
    unsend,
    deleteForMe,
    openViewLimited,
    trackReceiptWrite,
    sendInput,
    local,
  };
}

function findLastPlaceholder(list: readonly ThreadMessage[], clientId: string): ThreadMessage | undefined {
  for (let i = list.length - 1; i >= 0; i--) if (list[i].clientId === clientId && isPlaceholder(list[i].id)) return list[i];
  return undefined;
}
