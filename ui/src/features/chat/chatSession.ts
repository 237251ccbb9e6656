import {
  deleteConversation,
  deleteMessage as deleteStoredMessage,
  getConversation,
  getSetting,
  listConversations as listStoredConversations,
  saveLocalSystemMessage,
  setConversationArchived,
  setConversationField,
  setConversationPreview,
  setConversationPreviewText,
  setLastReadTimestamp,
  setSetting,
  unhideConversationIfHidden,
  getMessages,
  type ContactStatusDb,
  type ProfileDb,
} from "../../db";
import { createStore } from "../../lib/store";
import { AppLifecycle } from "../../realtime/lifecycle";
import { RealtimeClient, setCurrentRealtimeClient, type InboundFrame, type RealtimeStatus } from "../../realtime/client";
import type { ChatApi, ServiceMessage } from "../../domain/chat/api";
import { EventFollower, type ChatEvent } from "./follower";
import { InboxSync, syncKeys } from "./inboxSync";
import { isGroupConversation, partnerOf } from "../../domain/chat/inboxModel";
import { MessageStore, type IncomingMessage } from "./messageStore";
import { keepMessageMedia } from "./media/keptMedia";
import { adoptAutoTranslate } from "../../domain/translation/autoTranslateSync";
import { groupStore } from "../../domain/groups/store";

// Everything chat does while a profile is signed in: the websocket client, the event
// follower, the inbox sync and the effects of each event, which land in the profile
// database before any screen hears of them.

export type ChatStatus = RealtimeStatus | "idle";
export const chatStatus = createStore<ChatStatus>("idle");

export const resyncThrottleMs = 2000;
const blockRepeatMs = 5000;
const tapRepeatMs = 10_000;

export type BlockState = "blocked_by_me" | "blocked_by_other" | null;

export interface SafetyCalls {
  getBlockedProfileIds(): Promise<string[]>;
  getBlockedByProfileIds(): Promise<string[]>;
}

export interface ChatSessionDeps {
  me: string;
  db: ProfileDb;
  contacts: ContactStatusDb;
  api: ChatApi;
  safety: SafetyCalls;
  invalidate?(key: string): void;
  client?: RealtimeClient;
  lifecycle?: AppLifecycle | null;
  isCurrent?(): boolean;
}

function emit(name: string, detail?: unknown): void {
  window.dispatchEvent(new CustomEvent(name, { detail }));
}

function isRecord(v: unknown): v is Record<string, unknown> {
  return typeof v === "object" && v !== null && !Array.isArray(v);
}

const text = (v: unknown) => (v === null || v === undefined ? "" : String(v));

function asMessage(data: unknown): IncomingMessage | null {
  if (!isRecord(data) || data.id === undefined || data.conversationId === undefined) return null;
  return {
    id: text(data.id),
    conversationId: text(data.conversationId),
    senderId: text(data.senderId),
    sentAt: typeof data.sentAt === "number" ? data.sentAt : Date.now(),
    type: typeof data.type === "string" ? data.type : "Unknown",
    body: isRecord(data.body) ? data.body : null,
    unsent: data.unsent === true,
    editedAt: typeof data.editedAt === "number" ? data.editedAt : null,
    reactions: Array.isArray(data.reactions) ? (data.reactions as IncomingMessage["reactions"]) : [],
    dynamic: data.dynamic === true,
  };
}

const dynamicKinds = new Set([
  "Album",
  "ExpiringAlbum",
  "ExpiringAlbumV2",
  "ProfileLinkRequest",
  "ProfilePartnerRequest",
  "RightNowRequestIncoming",
  "RightNowRequest",
]);

export class ChatSession {
  readonly store: MessageStore;
  readonly follower: EventFollower;
  readonly sync: InboxSync;
  readonly client: RealtimeClient;
  private readonly lifecycle: AppLifecycle | null;
  private lastResync = Number.NEGATIVE_INFINITY;
  private readonly blockChanges = new Map<string, { state: BlockState; at: number }>();
  private readonly taps = new Map<string, number>();
  private blockCheck: Promise<void> | null = null;
  private readonly participants = new Map<string, string[]>();
  private stopped = false;

  constructor(private readonly deps: ChatSessionDeps) {
    const { db, api, me } = deps;
    this.store = new MessageStore(db);
    const current = () => !this.stopped && (deps.isCurrent?.() ?? true);
    this.follower = new EventFollower(
      {
        fetchLog: (after) => api.listChatEvents(after),
        readPosition: () => getSetting(db, syncKeys.state),
        writePosition: (p) => setSetting(db, syncKeys.state, p),
        readGapSince: () => getSetting<number>(db, syncKeys.gapSince),
        writeGapSince: (at) => setSetting(db, syncKeys.gapSince, at),
        apply: (event, replay) => this.handle(event, replay),
        onCaughtUp: ({ reset }) => {
          this.resync();
          if (reset) this.startSync();
        },
      },
      me,
    );
    this.sync = new InboxSync({
      db,
      store: this.store,
      me,
      listConversations: async (cursor) => {
        const page = await api.listConversations({ cursor });
        for (const c of page.items) this.participants.set(c.id, c.participants.map((p) => p.profileId));
        void adoptAutoTranslate(db, page.items, (id, on) => api.setConversationAutoTranslate(id, on)).catch((e: unknown) =>
          console.warn("[chat-sync] auto-translate values not adopted", e),
        );
        return page;
      },
      listMessages: (id, before) => api.listMessages(id, { before, limit: 100 }),
      ensureStartingPoint: () => this.follower.startingPoint(),
      recheckBlocked: async (id, state) => {
        if (state) await this.fullBlockCheck();
        else await this.setArchived(id, false, null);
      },
      isCurrent: current,
    });
    this.client =
      deps.client ??
      new RealtimeClient({
        getOwnProfileId: () => me,
        participantsOf: (id) => this.participants.get(id),
        onStatusChange: (status) => {
          chatStatus.set(status);
          emit("tz:chat-realtime-status", status);
        },
        onReconnect: () => this.caughtUpAgain(),
        onEventsDropped: () => this.caughtUpAgain(),
        onEvent: (frame) => this.follower.receive(frame as ChatEvent & InboundFrame),
        onParseError: (raw) => console.warn("[chat-ws] unparsable frame", raw.slice(0, 200)),
      });
    this.lifecycle = deps.lifecycle === undefined ? new AppLifecycle() : deps.lifecycle;
  }

  start(): void {
    setCurrentRealtimeClient(this.client);
    this.client.start();
    this.lifecycle?.start();
    void this.follower
      .start()
      .catch((error: unknown) => console.warn("[chat-sync] start failed", error))
      .then(() => this.startSync());
    void this.fullBlockCheck();
  }

  stop(): void {
    this.stopped = true;
    this.follower.stop();
    this.sync.stop();
    this.lifecycle?.stop();
    this.client.stop({ suppressStatus: true });
    setCurrentRealtimeClient(null);
    chatStatus.set("idle");
    emit("tz:chat-realtime-status", "idle");
  }

  private startSync(): void {
    if (this.stopped) return;
    void this.sync.start().catch((error: unknown) => console.warn("[chat-sync] inbox sync failed", error));
  }

  private caughtUpAgain(): void {
    void this.follower.catchUp().then(() => {
      this.resync();
      this.startSync();
    });
  }

  resync(): void {
    const now = Date.now();
    if (now - this.lastResync < resyncThrottleMs) return;
    this.lastResync = now;
    this.deps.invalidate?.("interest");
    emit("tz:chat-realtime-resync");
  }

  // One event, live or from the log.
  async handle(event: ChatEvent, replay: boolean): Promise<void> {
    const data: Record<string, unknown> = isRecord(event.data) ? event.data : {};
    const live = !replay;
    if (live && typeof event.id === "string" && event.id !== "" && ["message", "tap", "block.changed", "group.invited"].includes(event.type))
      void this.deps.api.acknowledgeEvent(event.id).catch(() => {});
    switch (event.type) {
      case "message":
        await this.onMessage(data, live);
        break;
      case "message.deleted": {
        const id = text(data.messageId);
        if (id) {
          this.store.deleted.add(id);
          await this.store.settled();
          await deleteStoredMessage(this.deps.db, id);
        }
        break;
      }
      case "conversation.typing":
        emit("tz:typing-status", {
          conversationId: text(data.conversationId),
          profileId: text(data.profileId),
          status: data.typing === true ? "Typing" : "Cleared",
        });
        break;
      case "conversation.read": {
        const id = text(data.conversationId);
        if (!id || typeof data.readAt !== "number") break;
        if (text(data.profileId) === this.deps.me) {
          const stored = await getConversation(this.deps.db, id);
          const partner = stored?.otherProfileId;
          if (partner) await this.deps.contacts.clearUnread(partner);
        } else {
          await setLastReadTimestamp(this.deps.db, id, data.readAt);
        }
        break;
      }
      case "block.changed": {
        const profileId = text(data.profileId);
        if (!profileId) break;
        const state: BlockState = data.blockedByMe === true ? "blocked_by_me" : data.blockedByThem === true ? "blocked_by_other" : null;
        const conversationId = text(data.conversationId) || this.directId(profileId);
        await this.applyBlockState(conversationId, state, true);
        break;
      }
      case "conversation.deleted": {
        const ids = Array.isArray(data.conversationIds) ? data.conversationIds.map(text) : [];
        if (data.reason === "ban") {
          for (const id of ids) {
            const stored = await getConversation(this.deps.db, id);
            if (stored && !stored.archived) await this.setArchived(id, true, "not_found");
          }
        } else if (data.reason !== "block") await this.fullBlockCheck();
        break;
      }
      case "conversation.refresh":
        await this.refreshDynamic(text(data.conversationId));
        break;
      case "tap": {
        const sender = text(data.senderId);
        const now = Date.now();
        if (!sender || sender === this.deps.me || now - (this.taps.get(sender) ?? -Infinity) < tapRepeatMs) break;
        this.taps.set(sender, now);
        emit("tz:tap-received", {
          profileId: sender,
          displayName: data.senderDisplayName ?? null,
          imageHash: data.senderMediaHash ?? null,
          timestamp: data.at ?? now,
          tapType: data.type ?? 0,
          isMutual: data.mutual === true,
        });
        break;
      }
      case "view": {
        const recent = isRecord(data.mostRecent) ? data.mostRecent : {};
        emit("tz:view-received", {
          profileId: text(recent.profileId),
          imageHash: recent.primaryMediaHash ?? null,
          timestamp: recent.viewedAt ?? Date.now(),
          viewedCount: data.count ?? 0,
        });
        break;
      }
      case "call.incoming":
        if (data.channelId !== undefined && data.senderId !== undefined)
          emit("tz:video-call-incoming", { channelId: data.channelId, senderId: data.senderId });
        break;
      case "call.ended":
        if (data.channelId !== undefined)
          emit("tz:video-call-ended", {
            channelId: data.channelId,
            senderId: data.senderId,
            recipientId: data.recipientId,
            result: data.result ?? "UNKNOWN",
            duration: data.durationSeconds ?? 0,
          });
        break;
      case "profile.link":
      case "profile.partner":
        this.deps.invalidate?.("profile-network");
        break;
      case "account.changed":
        if (data.change === "ban") emit("tz:account-ban-changed");
        // The warnings gate asks the service again: the frame only says that they changed.
        else if (data.change === "warning") emit("tz:account-warnings-changed");
        else if (data.change === "verification") this.deps.invalidate?.("verification");
        break;
      case "group.removed": {
        const groupId = text(data.groupId);
        const conversationId = text(data.conversationId) || `group:${groupId}`;
        const reason = typeof data.reason === "string" ? data.reason : "removed";
        if (reason === "declined") {
          await deleteConversation(this.deps.db, conversationId);
        } else {
          await this.setArchived(conversationId, true, "group_removed");
          const marker = await saveLocalSystemMessage(this.deps.db, conversationId, reason === "left" ? "SystemGroupLeft" : "SystemGroupRemoved");
          emit("tz:chat-system-message", [marker]);
        }
        emit("tz:group-removed", { groupId, conversationId, reason });
        break;
      }
      case "group.invited":
        if (live) await this.onInvited(data);
        break;
      case "group.updated": {
        const group = isRecord(data.group) ? data.group : {};
        const id = `group:${text(group.id)}`;
        if (group.myStatus === "ACTIVE") {
          const stored = await getConversation(this.deps.db, id);
          if (stored?.archived && stored.archivedReason === "group_removed") await this.setArchived(id, false, null);
        }
        break;
      }
      default:
        break;
    }
    if (live) emit("tz:chat-realtime-event", { type: event.type, id: event.id, seq: event.seq, data: event.data });
  }

  private directId(profileId: string): string {
    const [a, b] = [this.deps.me, profileId].sort((x, y) => x.length - y.length || (x < y ? -1 : x > y ? 1 : 0));
    return `${a}:${b}`;
  }

  // An invitation to a group this device does not know yet is news; the store learns of
  // it after this, from the frame.
  private async onInvited(data: Record<string, unknown>): Promise<void> {
    const group = isRecord(data.group) ? data.group : null;
    const groupId = text(group?.id);
    if (!group || !groupId) return;
    const conversationId = text(group.conversationId) || `group:${groupId}`;
    const { groups, invites } = groupStore.get();
    if (groups[groupId] || invites.some((g) => g.id === groupId) || (await getConversation(this.deps.db, conversationId))) return;
    emit("tz:group-invitation-received", { ...group, id: groupId, conversationId });
  }

  private async onMessage(data: Record<string, unknown>, live: boolean): Promise<void> {
    const m = asMessage(data);
    if (!m || !m.conversationId) return;
    const { db, me, contacts } = this.deps;
    const mine = m.senderId === me;
    const [before] = await getMessages(db, [m.id]);
    const known = before !== undefined || this.store.deleted.has(m.id);
    // The service sends my message again when someone reacts to it.
    const reactedBy =
      mine && live && before
        ? (m.reactions ?? []).filter(
            (r) => String(r.profileId) !== me && !before.reactions.some((b) => String(b.profileId) === String(r.profileId) && b.type === r.type),
          )
        : [];
    const isNew = !mine && m.type !== "GroupEvent" && !known;
    const stored = await this.store.store(m.conversationId, [m]);
    if (stored.length === 0) return;
    keepMessageMedia([{ ...stored[0], conversationId: m.conversationId }]);
    const conversation = await getConversation(db, m.conversationId);
    const bodyText = typeof m.body?.text === "string" ? m.body.text : null;
    if (m.editedAt && !m.unsent && bodyText !== null) await setConversationPreviewText(db, m.conversationId, m.id, bodyText);
    else if (conversation && m.sentAt >= conversation.entry.lastActivityAt)
      await setConversationPreview(db, m.conversationId, { messageId: m.id, senderId: m.senderId, type: m.type, text: bodyText }, m.sentAt);
    if (isNew && conversation?.hidden && (await unhideConversationIfHidden(db, m.conversationId)))
      emit("tz:chat-hide-state", { conversationId: m.conversationId, hidden: false });
    if (isNew && live && !m.unsent) emit("tz:chat-message-received", m);
    for (const r of reactedBy) emit("tz:chat-reaction-received", { conversationId: m.conversationId, messageId: m.id, profileId: String(r.profileId) });
    if (isNew && live && !isGroupConversation(m.conversationId)) {
      const open = document.visibilityState === "visible" && window.location.pathname === `/chat/${encodeURIComponent(m.conversationId)}`;
      if (!open) await contacts.countReceived(m.senderId, m.conversationId, m.sentAt);
    }
  }

  private async refreshDynamic(conversationId: string): Promise<void> {
    if (!conversationId) return;
    const rows = await this.deps.db.select<{ message_id: string; type: string | null; body_json: string | null }>(
      "SELECT message_id, type, body_json FROM messages WHERE conversation_id = $1 AND unsent = 0",
      [conversationId],
    );
    const ids = rows
      .filter((r) => dynamicKinds.has(r.type ?? "") || (r.body_json ?? "").includes('"dynamic":true'))
      .map((r) => r.message_id);
    const refreshed: ServiceMessage[] = [];
    for (let i = 0; i < ids.length; i += 100) {
      const page = await this.deps.api.refreshMessages(conversationId, ids.slice(i, i + 100));
      await this.store.store(conversationId, page.items);
      refreshed.push(...page.items);
    }
    emit("tz:chat-dynamic-refresh", refreshed);
  }

  async setArchived(conversationId: string, archived: boolean, reason: string | null): Promise<void> {
    const { db, contacts } = this.deps;
    await setConversationArchived(db, conversationId, archived, reason);
    if (archived) {
      await setConversationField(db, conversationId, "unreadCount", 0);
      const stored = await getConversation(db, conversationId);
      if (stored?.otherProfileId) await contacts.clearUnread(stored.otherProfileId);
    }
    emit("tz:chat-archive-state", { conversationId, archived, reason });
  }

  // A change of a direct conversation's block state, with its archive and its marker.
  async applyBlockState(conversationId: string, state: BlockState, announce: boolean): Promise<unknown[]> {
    const now = Date.now();
    const last = this.blockChanges.get(conversationId);
    if (last && last.state === state && now - last.at < blockRepeatMs) return [];
    this.blockChanges.set(conversationId, { state, at: now });
    const stored = await getConversation(this.deps.db, conversationId);
    if (!stored) return [];
    const previous = (stored.blockState as BlockState) ?? null;
    if (previous === state) return [];
    await setConversationField(this.deps.db, conversationId, "blockState", state);
    const marker =
      state === "blocked_by_me"
        ? "SystemBlockedBySelf"
        : state === "blocked_by_other"
          ? "SystemBlocked"
          : previous === "blocked_by_me"
            ? "SystemUnblockedBySelf"
            : "SystemUnblocked";
    if (state) {
      if (!previous) await this.setArchived(conversationId, true, "ws_delete");
    } else await this.setArchived(conversationId, false, null);
    const message = await saveLocalSystemMessage(this.deps.db, conversationId, marker);
    if (announce) emit("tz:chat-system-message", [message]);
    return [message];
  }

  // The blocked lists against every stored direct conversation; one check at a time.
  fullBlockCheck(): Promise<void> {
    this.blockCheck ??= (async () => {
      try {
        const [mine, theirs] = await Promise.all([
          this.deps.safety.getBlockedProfileIds(),
          this.deps.safety.getBlockedByProfileIds(),
        ]);
        const byMe = new Set(mine);
        const byThem = new Set(theirs);
        const markers: unknown[] = [];
        for (const c of await listStoredConversations(this.deps.db, { includeArchived: true })) {
          if (isGroupConversation(c.conversationId)) continue;
          const partner = c.otherProfileId ?? partnerOf({ id: c.conversationId, participants: c.entry.participants as { profileId: string }[] }, this.deps.me);
          if (!partner) continue;
          const state: BlockState = byMe.has(partner) ? "blocked_by_me" : byThem.has(partner) ? "blocked_by_other" : null;
          if (state === (c.blockState ?? null)) {
            if (!state && c.archived && c.archivedReason === "ws_delete") await this.setArchived(c.conversationId, false, null);
            continue;
          }
          markers.push(...(await this.applyBlockState(c.conversationId, state, false)));
        }
        if (markers.length > 0) emit("tz:chat-system-message", markers);
      } catch (error) {
        console.warn("[chat-sync] block check failed", error);
      } finally {
        this.blockCheck = null;
      }
    })();
    return this.blockCheck;
  }
}
