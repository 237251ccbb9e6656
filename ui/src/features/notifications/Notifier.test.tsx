import i18next from "i18next";
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { initReactI18next } from "react-i18next";
import { MemoryRouter } from "react-router";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { englishCatalogue } from "../../i18n/catalogue";
import { dismissAllBanners, shownBanners } from "./banners";
import { messageReceivedEvent, Notifier, type ReceivedMessage } from "./Notifier";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

// Where a new message goes: a banner while the window is in front, the desktop while it
// is not, nothing while its conversation is open in front of the user.

const desktop = vi.hoisted(() => ({ shown: [] as { title: string; body: string; group: string }[] }));

vi.mock("./desktop", () => ({
  showDesktopNotification: async (r: { title: string; body: string; group: string }) => void desktop.shown.push(r),
  removeConversationNotifications: async () => {},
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
