import { z } from "zod";
import { makeCaller, record, unlessProblem, type ServiceDeps } from "../../net/domain";
import { ApiProblem, isProblem } from "../../net/errors";
import { isOffline } from "../../net/connectivity";
import { visibleLength } from "../../lib/visibleLength";
import { outboxQueues } from "../../offline/OfflineRuntime";
import { localMessageId, type ActionPayload, type MessagePayload } from "../../offline/outbox";
import { sendRealtime } from "../../realtime/client";
import { noteBody, noteFailure } from "../groups/api";

// Conversations and messages, the event log, favourites, taps and views,
// saved phrases, nicknames, automation and stickers.

const id = z.union([z.string(), z.number()]).transform(String);
const items = <S extends z.ZodType>(item: S) => z.looseObject({ items: z.array(item) });

const previewSchema = z.looseObject({
  messageId: id.nullish(),
  senderId: id.nullish(),
  type: z.string().nullish(),
  text: z.string().nullish(),
});

export const conversationSchema = z.looseObject({
  id,
  name: z.string().nullish().transform((n) => n ?? ""),
  participants: z.array(z.looseObject({ profileId: id })).nullish().transform((p) => p ?? []),
  lastActivityAt: z.number().nullish().transform((t) => t ?? 0),
  unreadCount: z.number().nullish().transform((n) => n ?? 0),
  readAt: z.number().nullish().transform((t) => t ?? null),
  lastMessage: previewSchema.nullish().transform((m) => m ?? null),
  muted: z.boolean().nullish().transform((b) => b ?? false),
  pinned: z.boolean().nullish().transform((b) => b ?? false),
  favorite: z.boolean().nullish().transform((b) => b ?? false),
  group: record.nullish().transform((g) => g ?? null),
  autoTranslate: z.boolean().nullish(),
});
export type ServiceConversation = z.output<typeof conversationSchema>;

const conversationPage = z.looseObject({
  items: z.array(conversationSchema),
  total: z.number().nullish(),
  nextCursor: z
    .union([z.string(), z.number()])
    .nullish()
    .transform((c) => (c === null || c === undefined ? null : String(c))),
});
export type ConversationPage = z.output<typeof conversationPage>;

export const messageSchema = z.looseObject({
  id,
  conversationId: id,
  senderId: id,
  type: z.string().nullish().transform((t) => t ?? "Unknown"),
  body: z.looseObject({}).nullish().transform((b) => b ?? null),
  sentAt: z.number(),
  unsent: z.boolean().nullish().transform((u) => u ?? false),
  editedAt: z.number().nullish().transform((e) => e ?? null),
  reactions: z.array(z.looseObject({ profileId: id, type: z.number() })).nullish().transform((r) => r ?? []),
});
export type ServiceMessage = z.output<typeof messageSchema>;

const messagePage = z.looseObject({
  items: z.array(messageSchema),
  readAt: z.number().nullish().transform((t) => t ?? null),
  seenAt: z.number().nullish().transform((t) => t ?? null),
  readBy: z.unknown().optional(),
  hasMore: z.boolean().nullish().transform((m) => m ?? false),
});
export type MessagePage = z.output<typeof messagePage>;

const eventPage = z.looseObject({
  items: z.array(z.looseObject({ seq: z.number(), type: z.string(), data: z.unknown() })),
  cursor: z.number(),
  hasMore: z.boolean().nullish().transform((m) => m ?? false),
  reset: z.boolean().nullish().transform((r) => r ?? false),
});
export type EventPage = z.output<typeof eventPage>;

// A medium of the drawer, checked once where the answer comes in: a drawer holds thousands.
export const drawerItemSchema = z.looseObject({
  mediaId: id,
  url: z.string().nullish().transform((u) => u ?? ""),
  thumbnailUrl: z.string().nullish().transform((u) => u ?? null),
  contentType: z.string().nullish().transform((c) => c ?? "image/jpeg"),
  state: z.string().nullish().transform((s) => (s === "processing" ? "processing" : "ready")),
  addedAt: z.number().nullish().transform((t) => t ?? 0),
  sentCount: z.number().nullish().transform((n) => n ?? 0),
  hasFace: z.boolean().nullish().transform((b) => b ?? false),
});
export type DrawerItem = z.output<typeof drawerItemSchema>;

type QueryValue = string | number | boolean | null | undefined;

// The service's query for the inbox filters: switches only when on, lists comma-joined.
export interface ConversationQuery {
  cursor?: string | null;
  unread?: boolean;
  favorites?: boolean;
  online?: boolean;
  rightNow?: boolean;
  verified?: boolean;
  couples?: boolean;
  needsReply?: boolean;
  maxDistanceMeters?: string | number;
  positions?: number[];
  genders?: number[];
  ageMin?: string | number;
  ageMax?: string | number;
  pinned?: boolean;
  activeFrom?: number;
  activeBefore?: number;
}

export function conversationQuery(q: ConversationQuery): Record<string, QueryValue> {
  const on = (b: boolean | undefined) => (b ? "true" : undefined);
  const joined = (l: number[] | undefined) => (l && l.length > 0 ? l.join(",") : undefined);
  return {
    cursor: q.cursor ?? undefined,
    unread: on(q.unread),
    favorites: on(q.favorites),
    online: on(q.online),
    rightNow: on(q.rightNow),
    verified: on(q.verified),
    couples: on(q.couples),
    needsReply: on(q.needsReply),
    maxDistanceMeters: q.maxDistanceMeters,
    positions: joined(q.positions),
    genders: joined(q.genders),
    ageMin: q.ageMin,
    ageMax: q.ageMax,
    pinned: q.pinned === undefined ? undefined : String(q.pinned),
    activeFrom: q.activeFrom,
    activeBefore: q.activeBefore,
  };
}

export type MessageTarget = { profileId: string } | { groupId: string };

export interface OutgoingMessage {
  to: MessageTarget;
  type: string;
  body: unknown;
  replyTo?: string | null;
  clientId?: string;
  [field: string]: unknown;
}

export const maxTextLength = 1000;

// How many characters a trimmed text is past the limit (0 or less when it fits), counted
// as the person sees them.
export function charactersOver(text: string): number {
  return visibleLength(text.trim()) - maxTextLength;
}

export function newClientId(now = Date.now()): string {
  return `c-${now}-${Math.random().toString(36).slice(2, 10)}`;
}

// The websocket's send, or anything standing in for it in a test.
export type RealtimeSend = (type: string, data: unknown) => Promise<unknown>;

// Where writes go while the connection is down: the signed-in profile's queues.
export interface OfflineQueue {
  isOffline(): boolean;
  queueAction(action: ActionPayload): Promise<{ mutual: false } | undefined>;
  queueMessage(message: { messageId: string; conversationId: string; payload: MessagePayload }): Promise<void>;
}

const pageQueue: OfflineQueue = {
  isOffline,
  queueAction: async (action) => {
    const queues = outboxQueues();
    if (!queues) throw new Error("no outbox for this profile");
    return queues.queueAction(action);
  },
  queueMessage: async (message) => {
    const queues = outboxQueues();
    if (!queues) throw new Error("no outbox for this profile");
    await queues.queueMessage(message);
  },
};

export interface ChatDeps extends ServiceDeps {
  realtimeSend?: RealtimeSend;
  offline?: OfflineQueue;
}

export function makeChatApi(deps: ChatDeps) {
  const { read, send, text } = makeCaller(deps);
  const realtime = deps.realtimeSend ?? sendRealtime;
  const offline = deps.offline ?? pageQueue;
  const p = (conversationId: string) => ({ id: conversationId });
  // A text the service would refuse, refused here: past the limit with how far it is over.
  const refusedText = (trimmed: string) => {
    const over = charactersOver(trimmed);
    const message = over > 0 ? deps.t("chat.errors.text_too_long", { max: maxTextLength, count: over }) : text("chat.errors.send_failed");
    return new ApiProblem(message, 400, { code: "validation_failed" });
  };

  const sendMessage = async (message: OutgoingMessage): Promise<ServiceMessage> => {
    const outgoing = { ...message, clientId: message.clientId ?? newClientId() };
    let answer: unknown;
    try {
      answer = await realtime("message.send", outgoing);
    } catch (error) {
      // The service refused it: sending again over REST would only be refused again.
      if (isProblem(error)) throw error;
      return read(messageSchema, "POST /messages", { body: outgoing, failure: "chat.errors.send_failed" });
    }
    const parsed = messageSchema.safeParse(answer);
    if (parsed.success) return parsed.data;
    return read(messageSchema, "POST /messages", { body: outgoing, failure: "chat.errors.send_failed" });
  };

  const patch = (conversationId: string, body: Record<string, boolean | null>, failure?: string) =>
    send("PATCH /conversations/{id}", { params: p(conversationId), body, failure });

  return {
    listConversations: (q: ConversationQuery = {}) =>
      read(conversationPage, "GET /conversations", { query: conversationQuery(q), failure: "chat.errors.load_inbox" }),

    listMessages: (conversationId: string, options: { before?: string | null; limit?: number } = {}) =>
      read(messagePage, "GET /conversations/{id}/messages", {
        params: p(conversationId),
        query: { before: options.before ?? undefined, limit: options.limit ?? 20 },
        failure: "chat.errors.load_messages",
      }),

    refreshMessages: (conversationId: string, messageIds: readonly string[]) =>
      read(messagePage, "GET /conversations/{id}/messages", {
        params: p(conversationId),
        query: { ids: messageIds.join(",") },
        failure: "chat.errors.load_messages",
      }),

    // Left without a cursor, the answer names the log's current position.
    listChatEvents: (after?: number | null) =>
      read(eventPage, "GET /me/events", { query: { after: after ?? undefined } }),

    acknowledgeEvent: (eventId: string) => send("POST /me/events/{id}/ack", { params: { id: eventId } }),

    getMessage: (messageId: string) =>
      read(messageSchema, "GET /messages/{id}", { params: { id: messageId }, failure: "chat.errors.load_message" }),

    sendMessage,

    sendText: (to: MessageTarget, body: string, options: { replyTo?: string | null; clientId?: string } = {}) => {
      const trimmed = body.trim();
      if (trimmed.length < 1 || charactersOver(trimmed) > 0) return Promise.reject(refusedText(trimmed));
      return sendMessage({ to, type: "Text", body: { text: trimmed }, replyTo: options.replyTo ?? null, clientId: options.clientId });
    },

    pinConversation: (conversationId: string) => patch(conversationId, { pinned: true }, "chat.errors.update_pin_state"),
    unpinConversation: (conversationId: string) => patch(conversationId, { pinned: false }, "chat.errors.update_pin_state"),
    muteConversation: (conversationId: string) => patch(conversationId, { muted: true }, "chat.errors.update_mute_state"),
    unmuteConversation: (conversationId: string) => patch(conversationId, { muted: false }, "chat.errors.update_mute_state"),
    setConversationAutoTranslate: (conversationId: string, on: boolean) => patch(conversationId, { autoTranslate: on }),
    // null removes the conversation's own setting: the account's applies again.
    setConversationReadReceipts: (conversationId: string, hide: boolean | null) => patch(conversationId, { hideReadReceipts: hide }),

    deleteConversation: (conversationId: string) =>
      send("DELETE /conversations/{id}", { params: p(conversationId), failure: "chat.errors.delete_conversation" }),

    // Invitation rows carry a placeholder message the service does not know.
    markRead: async (conversationId: string, messageId: string, receipt: boolean) => {
      if (messageId.startsWith("invite:")) return;
      await send("PUT /conversations/{id}/read", {
        params: p(conversationId),
        body: { messageId, receipt },
        failure: "chat.errors.mark_read_failed",
      });
    },

    sendTypingStatus: (conversationId: string, typing: boolean) =>
      send("PUT /conversations/{id}/typing", { params: p(conversationId), body: { typing } }).catch(() => {}),

    editMessage: (messageId: string, body: string) =>
      read(messageSchema, "PATCH /messages/{id}", {
        params: { id: messageId },
        body: { text: body },
        failure: "chat.errors.edit_failed",
        codes: { forbidden: "chat.errors.edit_window_expired", action_not_allowed: "chat.errors.edit_window_expired" },
      }),

    unsendMessage: (messageId: string) =>
      send("DELETE /messages/{id}", { params: { id: messageId }, query: { for: "everyone" }, failure: "chat.errors.unsend_failed" }),

    deleteMessage: (messageId: string) =>
      send("DELETE /messages/{id}", { params: { id: messageId }, query: { for: "me" }, failure: "chat.errors.delete_failed" }),

    reactToMessage: (messageId: string, type: number) =>
      send("PUT /messages/{id}/reaction", { params: { id: messageId }, body: { type }, failure: "chat.errors.react_failed" }),

    translateChatMessage: async (messageId: string, language: string) =>
      (
        await read(z.looseObject({ text: z.string() }), "POST /messages/{id}/translation", {
          params: { id: messageId },
          body: { language },
          failure: "auto_translate.error_server_failed",
        })
      ).text,

    getConversationMedia: async (conversationId: string, direction?: string) =>
      (
        await read(items(record), "GET /conversations/{id}/media", {
          params: p(conversationId),
          query: { direction },
          failure: "chat.errors.load_shared_images",
        })
      ).items,

    getDrawerMedia: async (conversationId: string) =>
      (await read(items(drawerItemSchema), "GET /me/media", { query: { conversationId }, failure: "chat.errors.load_drawer_media" })).items,
    getGlobalDrawerMedia: async () =>
      (await read(items(drawerItemSchema), "GET /me/media", { failure: "chat.errors.load_drawer_media" })).items,
    addMediaToDrawer: (mediaId: string) =>
      send("PUT /me/media/{mediaId}", { params: { mediaId }, failure: "chat.errors.upload_media_failed" }),
    deleteDrawerMedia: (mediaId: string) =>
      send("DELETE /me/media/{mediaId}", { params: { mediaId }, failure: "chat.errors.delete_failed" }),

    getStickerPacks: async () =>
      (await read(z.looseObject({ packs: z.array(record) }), "GET /stickers", { failure: "chat.stickers.stickers_error_load" })).packs,

    // A text written while offline waits in the queue under a local id the chat shows.
    queueText: async (conversationId: string, to: MessageTarget, body: string, replyTo: string | null = null) => {
      const trimmed = body.trim();
      if (trimmed.length < 1 || charactersOver(trimmed) > 0) throw refusedText(trimmed);
      const messageId = localMessageId();
      const payload = { type: "Text", to, body: { text: trimmed }, replyTo, clientId: newClientId() };
      await offline.queueMessage({ messageId, conversationId, payload });
      return messageId;
    },

    // Favourites, taps and views; favourites and taps wait in the queue while offline.
    addFavorite: async (profileId: string) => {
      if (offline.isOffline()) await offline.queueAction({ kind: "favorite", profileId, favorite: true });
      else await send("PUT /profiles/{id}/favorite", { params: { id: profileId }, body: {}, failure: "favorites.add_failed" });
    },
    removeFavorite: async (profileId: string) => {
      if (offline.isOffline()) await offline.queueAction({ kind: "favorite", profileId, favorite: false });
      else await send("DELETE /profiles/{id}/favorite", { params: { id: profileId }, failure: "favorites.remove_failed" });
    },
    getFavorites: async () => (await read(items(record), "GET /me/favorites", { failure: "favorites.get_notes_failed" })).items,
    // Blank values go as null; clearing both reports a failure to delete, not to save.
    setFavoriteNote: (profileId: string, note: string, phoneNumber: string) => {
      const body = noteBody(note, phoneNumber);
      return send("PUT /profiles/{id}/favorite", { params: { id: profileId }, body, failure: noteFailure(body) });
    },
    tap: async (profileId: string, type = 0): Promise<{ mutual?: boolean | null }> => {
      if (!/^\d+$/.test(profileId)) throw new ApiProblem(text("api.errors.invalid_profile_id"), 400, { code: "invalid_profile_id" });
      if (offline.isOffline()) return (await offline.queueAction({ kind: "tap", profileId, tapType: type })) ?? { mutual: false };
      return read(z.looseObject({ mutual: z.boolean().nullish() }), "POST /profiles/{id}/taps", {
        params: { id: profileId },
        body: { type },
        failure: "api.errors.send_tap",
      });
    },
    getTaps: async () =>
      (await read(items(record), "GET /me/taps", { query: { direction: "received" }, failure: "api.errors.load_taps" })).items,
    getSentTaps: async () =>
      (await read(items(record), "GET /me/taps", { query: { direction: "sent" }, failure: "api.errors.load_taps" })).items,
    getViews: () => read(record, "GET /me/views", { failure: "api.errors.load_views" }),
    getViewsSummary: () => read(record, "GET /me/views/summary", { failure: "api.errors.load_views" }),

    // Phrases, nicknames, automation
    getSavedPhrases: async () => (await read(items(record), "GET /me/phrases")).items,
    addSavedPhrase: (phrase: string) => read(record, "POST /me/phrases", { body: { text: phrase } }),
    deleteSavedPhrase: (phraseId: string) => send("DELETE /me/phrases/{id}", { params: { id: phraseId } }),
    trackSavedPhraseUse: (phraseId: string) =>
      send("POST /me/phrases/{id}/uses", { params: { id: phraseId } }).catch((error: unknown) =>
        console.warn("[phrases] use not counted", error),
      ),
    getNicknames: async () => (await read(items(record), "GET /me/nicknames")).items,
    putNickname: (profileId: string, nickname: string) =>
      nickname.trim() === ""
        ? send("DELETE /profiles/{id}/nickname", { params: { id: profileId } })
        : send("PUT /profiles/{id}/nickname", { params: { id: profileId }, body: { nickname } }),
    getAutomation: () => read(record, "GET /me/automation"),
    saveAutomation: (settings: Record<string, unknown>) => read(record, "PATCH /me/automation", { body: settings }),

    // Albums shared with one profile; "not_found" means there are none.
    getSharedAlbumsForProfile: async (profileId: string) =>
      unlessProblem(
        read(items(record), "GET /profiles/{id}/albums", {
          params: { id: profileId },
          failure: "api.errors.load_shared_albums_profile",
        }).then((a) => a.items),
        ["not_found"],
        [],
      ),
  };
}

export type ChatApi = ReturnType<typeof makeChatApi>;
