// @vitest-environment jsdom
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { ChatApi, ConversationQuery, ServiceConversation } from "../../domain/chat/api";
import { defaultFilters, type InboxFilters } from "../../domain/chat/inboxModel";
import { useInbox, type Inbox } from "./useInbox";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const storedFilters = vi.hoisted(() => ({ answer: null as Promise<unknown> | null }));

vi.mock("../../db", () => ({
  profileDb: () => ({}),
  contactStatusDb: () => ({ recordInbox: () => Promise.resolve() }),
  getSetting: () => storedFilters.answer ?? Promise.resolve(null),
  setSetting: () => Promise.resolve(),
  listConversations: () => Promise.resolve([]),
  flaggedConversations: () => Promise.resolve([]),
  messagePage: () => Promise.resolve([]),
  saveConversations: () => Promise.resolve(),
  setConversationArchived: () => Promise.resolve(),
}));
vi.mock("./ChatRealtime", () => ({ currentChatSession: () => null }));

function deferred<T>() {
  let resolve!: (value: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}

const conversation = (id: string): ServiceConversation =>
  ({
    id,
    name: null,
    participants: [{ profileId: "1001" }, { profileId: id.split(":")[1] }],
    lastActivityAt: 1,
    unreadCount: 0,
    lastMessage: null,
    muted: false,
    pinned: false,
    favorite: false,
    group: null,
  }) as unknown as ServiceConversation;

// A service whose answers arrive only when the test says so, one per query.
function slowService() {
  const pending: { query: ConversationQuery; answer: ReturnType<typeof deferred<{ items: ServiceConversation[] }>> }[] = [];
  const api = {
    listMessages: () => Promise.resolve({ items: [] }),
    listConversations: (query: ConversationQuery) => {
      const answer = deferred<{ items: ServiceConversation[] }>();
      pending.push({ query, answer });
      return answer.promise;
    },
  } as unknown as ChatApi;
  return { api, pending };
}

let root: Root | null = null;
afterEach(() => {
  act(() => root?.unmount());
  root = null;
  storedFilters.answer = null;
});

async function mount(api: ChatApi, me: string): Promise<{ current: Inbox }> {
  const seen = { current: null as unknown as Inbox };
  function Probe() {
    seen.current = useInbox(api, me, null);
    return null;
  }
  root = createRoot(document.createElement("div"));
  await act(async () => root!.render(<Probe />));
  return seen;
}

const rightNow: InboxFilters = { ...defaultFilters, rightNowOnly: true };

describe("the inbox list and its filters", () => {
  it("keeps a filter chosen while the stored ones are still on their way", async () => {
    const stored = deferred<unknown>();
    storedFilters.answer = stored.promise;
    const { api } = slowService();
    const inbox = await mount(api, "1001");
    act(() => inbox.current.setFilters(rightNow));
    await act(async () => stored.resolve(defaultFilters));
    expect(inbox.current.filters.rightNowOnly).toBe(true);
  });

  it("drops a late answer for filters that were changed since", async () => {
    const { api, pending } = slowService();
    const inbox = await mount(api, "1002");
    expect(pending).toHaveLength(1);
    act(() => inbox.current.setFilters(rightNow));
    await act(async () => {});
    expect(pending.map((p) => p.query.rightNow)).toEqual([false, true]);

    await act(async () => pending[1].answer.resolve({ items: [] }));
    await act(async () => pending[0].answer.resolve({ items: [conversation("1001:1002")] }));
    expect(inbox.current.rows).toEqual([]);
  });

  it("asks again after a first page already on its way when reloaded, once for presses meanwhile", async () => {
    const { api, pending } = slowService();
    const inbox = await mount(api, "1004");
    expect(pending).toHaveLength(1);
    let reloaded = false;
    await act(async () => {
      void inbox.current.reload().then(() => (reloaded = true));
      void inbox.current.reload();
    });
    expect(pending).toHaveLength(1);
    await act(async () => pending[0].answer.resolve({ items: [conversation("1004:1")] }));
    expect(pending).toHaveLength(2);
    expect(reloaded).toBe(false);
    await act(async () => pending[1].answer.resolve({ items: [conversation("1004:1"), conversation("1004:2")] }));
    expect(reloaded).toBe(true);
    expect(inbox.current.rows.map((r) => r.id).sort()).toEqual(["1004:1", "1004:2"]);
    // With nothing on its way, a reload asks at once.
    await act(async () => void inbox.current.reload());
    expect(pending).toHaveLength(3);
  });

  it("keeps a chat hidden after page 1 hidden when it comes again on a later page", async () => {
    const { api, pending } = slowService();
    const inbox = await mount(api, "1003");
    await act(async () => pending[0].answer.resolve({ items: [conversation("1003:1"), conversation("1003:2")], nextCursor: "2" } as never));
    act(() => {
      window.dispatchEvent(new CustomEvent("tz:chat-hide-state", { detail: { conversationId: "1003:2", hidden: true } }));
    });
    expect(inbox.current.rows.find((r) => r.id === "1003:2")?.hidden).toBe(true);
    // The chat moved down meanwhile: page 2 lists it again, as the flags read with page 1 knew it.
    await act(async () => void inbox.current.loadMore());
    await act(async () => pending[1].answer.resolve({ items: [conversation("1003:2"), conversation("1003:3")], nextCursor: null } as never));
    expect(inbox.current.rows.map((r) => [r.id, r.hidden])).toEqual([
      ["1003:1", false],
      ["1003:2", true],
      ["1003:3", false],
    ]);
  });
});
