import { describe, expect, it } from "vitest";
import { catalogueTable } from "../../net/catalogueTable";
import { ApiProblem } from "../../net/errors";
import { recordingService } from "../../net/recordingService";
import { makeChatApi, type ChatApi } from "./api";

const v1 = (path: string) => `/api/v1${path}`;
const stored = { id: 9, conversationId: "1:2", senderId: 1, type: "Text", body: { text: "hi" }, sentAt: 5 };

describe("chat calls", () => {
  catalogueTable<ChatApi>((deps) => makeChatApi({ ...deps, realtimeSend: () => Promise.reject(new Error("down")) }), {
    listConversations: {
      run: (a) => a.listConversations({ cursor: "20", unread: true, favorites: false, positions: [1, 3], pinned: false }),
      sends: {
        method: "GET",
        path: v1("/conversations"),
        query: { cursor: "20", unread: "true", positions: "1,3", pinned: "false" },
      },
      answer: { items: [{ id: "1:2", lastActivityAt: 4 }], total: 1, nextCursor: null },
      gives: { items: [expect.objectContaining({ id: "1:2", pinned: false, unreadCount: 0 })], total: 1, nextCursor: null },
      failure: "chat.errors.load_inbox",
    },
    listMessages: {
      run: (a) => a.listMessages("1:2", { before: "7" }),
      sends: { method: "GET", path: v1("/conversations/1%3A2/messages"), query: { before: "7", limit: "20" } },
      answer: { items: [stored], hasMore: true },
      failure: "chat.errors.load_messages",
    },
    refreshMessages: {
      run: (a) => a.refreshMessages("1:2", ["7", "8"]),
      sends: { method: "GET", path: v1("/conversations/1%3A2/messages"), query: { ids: "7,8" } },
      answer: { items: [] },
      failure: "chat.errors.load_messages",
    },
    pinConversation: {
      run: (a) => a.pinConversation("1:2"),
      sends: { method: "PATCH", path: v1("/conversations/1%3A2"), query: {}, body: { pinned: true } },
      failure: "chat.errors.update_pin_state",
    },
    muteConversation: {
      run: (a) => a.muteConversation("1:2"),
      sends: { method: "PATCH", path: v1("/conversations/1%3A2"), query: {}, body: { muted: true } },
      failure: "chat.errors.update_mute_state",
    },
    deleteConversation: {
      run: (a) => a.deleteConversation("1:2"),
      sends: { method: "DELETE", path: v1("/conversations/1%3A2"), query: {} },
      failure: "chat.errors.delete_conversation",
    },
    markRead: {
      run: (a) => a.markRead("1:2", "9", false),
      sends: { method: "PUT", path: v1("/conversations/1%3A2/read"), query: {}, body: { messageId: "9", receipt: false } },
      failure: "chat.errors.mark_read_failed",
    },
  });
});

describe("sending", () => {
  it("goes over the websocket first and falls back to REST unless the service refused it", async () => {
    const cases: [string, () => Promise<unknown>, number][] = [
      ["socket answers", () => Promise.resolve(stored), 0],
      ["socket down", () => Promise.reject(new Error("WebSocket not available")), 1],
      ["refused", () => Promise.reject(new ApiProblem("slow", 429, { code: "rate_limited" })), 0],
    ];
    for (const [name, realtimeSend, restCalls] of cases) {
      const { deps, requests } = recordingService(() => ({ status: 200, body: stored }));
      const sent: unknown[] = [];
      const api = makeChatApi({ ...deps, realtimeSend: (type, data) => (sent.push([type, data]), realtimeSend()) });
      const outcome = await api.sendText({ profileId: "2" }, "  hi  ").then(
        (m) => m.id,
        (e: unknown) => (e as Error).message,
      );
      expect(requests.length, name).toBe(restCalls);
      expect(sent[0], name).toEqual(["message.send", expect.objectContaining({ type: "Text", body: { text: "hi" }, clientId: expect.any(String) })]);
      if (restCalls) expect(requests[0].body, name).toEqual((sent[0] as unknown[])[1]);
      expect(outcome, name).toBe(name === "refused" ? "slow" : "9");
    }
  });

  it.each([
    ["empty after trimming", "   ", "chat.errors.send_failed"],
    ["1,001 characters", "x".repeat(1001), "chat.errors.text_too_long"],
    // Counted as seen: a thousand flags fit, one more is over by one.
    ["1,001 flags", "🏳️‍🌈".repeat(1001), "chat.errors.text_too_long"],
  ])("refuses a text that is %s before any call", async (_, text, refusal) => {
    const { deps, requests } = recordingService();
    let socket = 0;
    const api = makeChatApi({ ...deps, realtimeSend: async () => void socket++ });
    const error = await api.sendText({ profileId: "2" }, text).catch((e: unknown) => e);
    expect(error).toBeInstanceOf(ApiProblem);
    expect((error as ApiProblem).status).toBe(400);
    expect((error as ApiProblem).message).toBe(refusal);
    expect([requests.length, socket]).toEqual([0, 0]);
  });

  it("sends a text of a thousand characters as the person sees them", async () => {
    const { deps } = recordingService();
    const sent: unknown[] = [];
    const api = makeChatApi({ ...deps, realtimeSend: async (...frame: unknown[]) => void sent.push(frame) });
    await api.sendText({ profileId: "2" }, "🏳️‍🌈".repeat(1000)).catch(() => {});
    expect(sent).toHaveLength(1);
  });

  it("marks nothing read for an invitation's placeholder", async () => {
    const { deps, requests } = recordingService();
    await makeChatApi(deps).markRead("group:5", "invite:5", true);
    expect(requests).toEqual([]);
  });

  it("reads a profile without shared albums as an empty list", async () => {
    const { deps } = recordingService(() => ({ status: 404, body: { code: "not_found", title: "none" } }));
    expect(await makeChatApi(deps).getSharedAlbumsForProfile("5")).toEqual([]);
  });
});

describe("while offline", () => {
  it("queues favourites, taps and texts instead of calling the service", async () => {
    const { deps, requests } = recordingService();
    const actions: unknown[] = [];
    const messages: { messageId: string; conversationId: string; payload: unknown }[] = [];
    const api = makeChatApi({
      ...deps,
      offline: {
        isOffline: () => true,
        queueAction: async (a) => (actions.push(a), a.kind === "tap" ? { mutual: false } : undefined),
        queueMessage: async (m) => void messages.push(m),
      },
    });
    await api.addFavorite("5");
    await api.removeFavorite("5");
    expect(await api.tap("5", 2)).toEqual({ mutual: false });
    const local = await api.queueText("1:5", { profileId: "5" }, " back soon ");
    expect(requests).toEqual([]);
    expect(actions).toEqual([
      { kind: "favorite", profileId: "5", favorite: true },
      { kind: "favorite", profileId: "5", favorite: false },
      { kind: "tap", profileId: "5", tapType: 2 },
    ]);
    expect(local).toMatch(/^local:\d+:\d+$/);
    expect(messages).toEqual([
      { messageId: local, conversationId: "1:5", payload: expect.objectContaining({ type: "Text", to: { profileId: "5" }, body: { text: "back soon" } }) },
    ]);
  });
});
