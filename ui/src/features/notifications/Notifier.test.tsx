// @vitest-environment jsdom
import i18next from "i18next";
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { initReactI18next } from "react-i18next";
import { MemoryRouter } from "react-router";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { englishCatalogue } from "../../i18n/english";
import { dismissAllBanners, shownBanners } from "./banners";
import { messageReceivedEvent, Notifier, type ReceivedMessage } from "./Notifier";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

// Where a new message goes: a banner while the window is in front, the desktop while it
// is not, nothing while its conversation is open in front of the user.

const desktop = vi.hoisted(() => ({ shown: [] as { title: string; body: string; group: string }[], removed: [] as string[] }));

vi.mock("../../domain/notifications/desktop", () => ({
  showDesktopNotification: async (r: { title: string; body: string; group: string }) => void desktop.shown.push(r),
  removeConversationNotifications: async (id: string) => void desktop.removed.push(id),
}));
vi.mock("../../db", () => ({
  profileDb: () => ({}),
  getConversation: async (_db: unknown, id: string) =>
    id === "group:7"
      ? { entry: { name: "Hiking crew", participants: [{ profileId: "1002", displayName: "Sam" }] }, otherProfileId: null }
      : { entry: { name: "Mira", participants: [{ profileId: "1001" }, { profileId: "3002" }] }, otherProfileId: "3002" },
}));

beforeAll(async () => {
  await i18next.use(initReactI18next).init({ lng: "en-US", resources: { "en-US": { translation: englishCatalogue } }, interpolation: { escapeValue: false } });
});

let root: Root | null = null;
let focused = true;

beforeEach(() => {
  desktop.shown = [];
  desktop.removed = [];
  focused = true;
  vi.spyOn(document, "hasFocus").mockImplementation(() => focused);
});
afterEach(() => {
  act(() => root?.unmount());
  root = null;
  dismissAllBanners();
  window.history.replaceState(null, "", "/");
});

async function mount(at = "/") {
  window.history.replaceState(null, "", at);
  const host = document.createElement("div");
  document.body.append(host);
  root = createRoot(host);
  await act(async () =>
    root!.render(
      <MemoryRouter initialEntries={[at]}>
        <Notifier userId="1001" />
      </MemoryRouter>,
    ),
  );
}

async function receive(m: Partial<ReceivedMessage>) {
  const message: ReceivedMessage = { id: "m1", conversationId: "1001:3002", senderId: "3002", type: "Text", body: { text: "hey" }, ...m };
  await act(async () => {
    window.dispatchEvent(new CustomEvent(messageReceivedEvent, { detail: message }));
    await new Promise((r) => setTimeout(r, 0));
  });
}

const banners = () => shownBanners().map((b) => [b.id, b.title, b.body]);

describe("where a new message is announced", () => {
  it("in front: one banner per conversation, the newer message replacing the older, and no desktop notification", async () => {
    await mount("/settings");
    await receive({ body: { text: "first" } });
    await receive({ id: "m2", body: { text: "second" } });
    await receive({ id: "m3", conversationId: "group:7", senderId: "1002", body: { text: "hi all" } });
    expect(banners()).toEqual([
      ["chat:1001:3002", "Mira", "second"],
      ["chat:group:7", "Hiking crew", "Sam: hi all"],
    ]);
    expect(desktop.shown).toEqual([]);
  });

  it("in front with the conversation open: nothing; away: the desktop, the open conversation included", async () => {
    await mount("/chat/1001%3A3002");
    await receive({});
    expect(banners()).toEqual([]);
    expect(desktop.shown).toEqual([]);
    focused = false;
    await receive({ id: "m2" });
    expect(desktop.shown).toEqual([{ title: "Mira", body: "hey", group: "1001:3002" }]);
  });

  it("nothing with message notifications off, from myself, or for a call; no banner with in-app notifications off", async () => {
    await mount("/settings");
    localStorage.setItem("notif_chat_enabled", "false");
    await receive({});
    localStorage.removeItem("notif_chat_enabled");
    await receive({ senderId: "1001" });
    await receive({ type: "VideoCall", body: null });
    localStorage.setItem("notif_foreground_enabled", "false");
    await receive({});
    expect(banners()).toEqual([]);
    expect(desktop.shown).toEqual([]);
  });
});

async function fire(name: string, detail: unknown) {
  await act(async () => {
    window.dispatchEvent(new CustomEvent(name, { detail }));
    await new Promise((r) => setTimeout(r, 0));
  });
}

const invitation = (name: string, invitedBy: string | null) => ({
  id: "6001",
  conversationId: "group:6001",
  name,
  members: [
    { profileId: "1002", displayName: "Sam", status: "ACTIVE" },
    { profileId: "1001", displayName: "Alex", status: "INVITED", invitedBy },
  ],
});

describe("group invitations and reactions", () => {
  it("an invitation: a banner in front, the desktop while away, named by the group and the member who invited", async () => {
    await mount("/settings");
    await fire("tz:group-invitation-received", invitation("Book club", "1002"));
    expect(banners()).toEqual([["chat:group:6001", "Book club", "Sam invited you"]]);
    focused = false;
    await fire("tz:group-invitation-received", invitation("", null));
    expect(desktop.shown).toEqual([{ title: "Group invite", body: "Group invite", group: "group:6001" }]);
  });

  it("an invitation raises nothing with message notifications off, nor a banner for the open conversation", async () => {
    await mount("/chat/group%3A6001");
    await fire("tz:group-invitation-received", invitation("Book club", "1002"));
    localStorage.setItem("notif_chat_enabled", "false");
    focused = false;
    await fire("tz:group-invitation-received", invitation("Book club", "1002"));
    localStorage.removeItem("notif_chat_enabled");
    expect(banners()).toEqual([]);
    expect(desktop.shown).toEqual([]);
  });

  it("a reaction: a banner named by the reacting member, else the chat; never a desktop notification", async () => {
    await mount("/settings");
    await fire("tz:chat-reaction-received", { conversationId: "group:7", messageId: "m1", profileId: "1002" });
    await fire("tz:chat-reaction-received", { conversationId: "1001:3002", messageId: "m2", profileId: "3002" });
    expect(banners()).toEqual([
      ["reaction:group:7", "Sam", "Reacted to your message"],
      ["reaction:1001:3002", "Mira", "Reacted to your message"],
    ]);
    act(() => dismissAllBanners());
    focused = false;
    await fire("tz:chat-reaction-received", { conversationId: "1001:3002", messageId: "m2", profileId: "3002" });
    expect(banners()).toEqual([]);
    expect(desktop.shown).toEqual([]);
  });

  it("takes a conversation's desktop notifications away once it is read elsewhere, deleted, or its group joined", async () => {
    await mount("/settings");
    const frame = (type: string, data: Record<string, unknown>) => fire("tz:chat-realtime-event", { type, data });
    await frame("conversation.read", { conversationId: "1001:3002", profileId: "1001", readAt: 1 });
    await frame("conversation.read", { conversationId: "1001:3003", profileId: "3003", readAt: 1 });
    await frame("conversation.deleted", { conversationIds: ["1001:3004", "1001:3005"], reason: "user" });
    await frame("group.updated", { group: { id: "6001", myStatus: "ACTIVE" } });
    await frame("group.updated", { group: { id: "6002", myStatus: "INVITED" } });
    expect(desktop.removed).toEqual(["1001:3002", "1001:3004", "1001:3005", "group:6001"]);
  });
});
