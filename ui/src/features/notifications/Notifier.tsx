import { useEffect } from "react";
import { useTranslation } from "react-i18next";
import { useLocation, useNavigate } from "react-router";
import { subscribe } from "../../bridge/shell";
import { proxiedAddress, thumbnailAddress } from "../../media/addresses";
import { getConversation, profileDb, type StoredConversation } from "../../db";
import { isGroupConversation, type Participant } from "../../domain/chat/inboxModel";
import { BannerHost, chatBannerMs, dismissAllBanners, showBanner, tapBannerMs } from "./banners";
import { messageBody, type NotifiedMessage } from "./bodies";
import { RepeatFilter, clickedEvent, routeOf } from "./clicks";
import { removeConversationNotifications, showDesktopNotification } from "../../domain/notifications/desktop";
import { deviceSwitches, foregroundEnabled } from "./switches";

// The chat's news as in-app banners while the window is in front and as desktop
// notifications while it is not; clicks on the latter open their screen, and reading a
// conversation takes its notifications away.

export const messageReceivedEvent = "tz:chat-message-received";

export interface ReceivedMessage extends NotifiedMessage {
  id: string;
  conversationId: string;
  senderId: string;
}

// A group's record as the invitation frame brings it.
export interface InvitedGroup {
  id: string;
  conversationId: string;
  name?: unknown;
  members?: { profileId: unknown; displayName?: string | null; primaryMediaHash?: unknown; invitedBy?: unknown }[];
}

// Read when the news arrives, not when the worker last rendered.
const currentPath = () => window.location.pathname;
const onInterest = () => currentPath() === "/interest" || currentPath().startsWith("/interest/");
const inFront = () => document.visibilityState === "visible" && document.hasFocus();
const photo = (hash: unknown) => (typeof hash === "string" && hash ? (proxiedAddress(thumbnailAddress(hash, "75x75")) as string) : null);
const chatRoute = (id: string) => `/chat/${encodeURIComponent(id)}`;
const tapEmoji: Record<number, string> = { 0: "👋", 1: "🔥", 2: "😈" };

function participantsOf(c: StoredConversation | null): Participant[] {
  return ((c?.entry.participants ?? []) as Participant[]).filter((p) => p && typeof p === "object");
}

function detailOf<T>(e: Event): T | null {
  return (e as CustomEvent<T>).detail ?? null;
}

export function Notifier({ userId }: { userId: string | null }) {
  const { t } = useTranslation();
  const navigate = useNavigate();
  const { pathname } = useLocation();

  // Messages, taps, views and block changes.
  useEffect(() => {
    if (!userId) return;
    const someone = t("push_notifications.someone");

    const onMessage = async (m: ReceivedMessage) => {
      const switches = deviceSwitches();
      if (!switches.chat || m.senderId === userId || m.type === "VideoCall") return;
      const front = inFront();
      const open = currentPath() === chatRoute(m.conversationId);
      if (front && open) return;
      const conversation = await getConversation(profileDb(), m.conversationId).catch(() => null);
      const people = participantsOf(conversation);
      const member = isGroupConversation(m.conversationId) ? people.find((p) => String(p.profileId) === m.senderId) : undefined;
      const partner = member ?? people.find((p) => String(p.profileId) !== userId);
      const title = conversation?.entry.name?.trim() || someone;
      const body = messageBody(m, switches.messagePreview, t, member?.displayName ?? null);
      if (front) {
        if (foregroundEnabled())
          showBanner({
            id: `chat:${m.conversationId}`,
            title,
            body,
            avatar: photo(partner?.primaryMediaHash),
            route: chatRoute(m.conversationId),
            durationMs: chatBannerMs,
          });
      } else await showDesktopNotification({ title, body, group: m.conversationId });
    };

    const onInvitation = async (group: InvitedGroup) => {
      if (!deviceSwitches().chat) return;
      const route = chatRoute(group.conversationId);
      const members = Array.isArray(group.members) ? group.members : [];
      const mine = members.find((p) => String(p.profileId) === userId);
      const inviter = mine?.invitedBy ? members.find((p) => String(p.profileId) === String(mine.invitedBy)) : undefined;
      const title = (typeof group.name === "string" ? group.name.trim() : "") || t("push_notifications.group_invite");
      const name = inviter?.displayName?.trim();
      const body = name ? t("push_notifications.name_invited_you", { name }) : t("push_notifications.group_invite");
      if (inFront()) {
        if (foregroundEnabled() && currentPath() !== route)
          showBanner({ id: `chat:${group.conversationId}`, title, body, avatar: photo(inviter?.primaryMediaHash), route, durationMs: chatBannerMs });
      } else await showDesktopNotification({ title, body, group: group.conversationId });
    };

    const onReaction = async (reaction: { conversationId: string; profileId: string }) => {
      if (!deviceSwitches().chat || !inFront() || !foregroundEnabled()) return;
      const route = chatRoute(reaction.conversationId);
      if (currentPath() === route) return;
      const conversation = await getConversation(profileDb(), reaction.conversationId).catch(() => null);
      const member = participantsOf(conversation).find((p) => String(p.profileId) === reaction.profileId);
      showBanner({
        id: `reaction:${reaction.conversationId}`,
        title: member?.displayName?.trim() || conversation?.entry.name?.trim() || someone,
        body: t("push_notifications.reacted_to_your_message"),
        avatar: photo(member?.primaryMediaHash),
        route,
        durationMs: chatBannerMs,
      });
    };

    const onTap = (tap: { profileId: string; displayName?: string | null; tapType?: number; isMutual?: boolean }) => {
      if (!inFront() || !foregroundEnabled() || onInterest() || !deviceSwitches().tap) return;
      showBanner({
        id: `tap:${tap.profileId}`,
        title: tap.displayName?.trim() || someone,
        body: t(tap.isMutual ? "push_notifications.tapped_you_back" : "push_notifications.tapped_you"),
        badge: tapEmoji[tap.tapType ?? 0] ?? tapEmoji[0],
        route: `/profile/${encodeURIComponent(tap.profileId)}`,
        durationMs: tapBannerMs,
      });
    };

    const onView = (view: { imageHash?: string | null }) => {
      if (!inFront() || !foregroundEnabled() || onInterest() || !deviceSwitches().viewedProfile) return;
      showBanner({
        id: "view",
        title: someone,
        body: t("push_notifications.viewed_your_profile"),
        avatar: photo(view.imageHash),
        route: "/interest?tab=views",
        durationMs: chatBannerMs,
      });
    };

    const onMarkers = async (markers: { conversationId?: string; type?: string }[]) => {
      if (!inFront() || !foregroundEnabled() || !deviceSwitches().blocked) return;
      for (const marker of markers) {
        if ((marker.type !== "SystemBlocked" && marker.type !== "SystemUnblocked") || !marker.conversationId) continue;
        const conversation = await getConversation(profileDb(), marker.conversationId).catch(() => null);
        showBanner({
          id: `block:${marker.conversationId}`,
          title: conversation?.entry.name?.trim() || conversation?.otherProfileId || someone,
          body: t(marker.type === "SystemBlocked" ? "push_notifications.blocked_you" : "push_notifications.unblocked_you"),
          route: chatRoute(marker.conversationId),
          durationMs: chatBannerMs,
        });
      }
    };

    // A read on another device, a deletion, a group joined or left: the conversation's
    // notifications go.
    const onRealtime = (frame: { type?: string; data?: Record<string, unknown> }) => {
      const data = frame.data ?? {};
      if (frame.type === "conversation.read" && String(data.profileId ?? "") === userId && data.conversationId)
        void removeConversationNotifications(String(data.conversationId));
      if (frame.type === "conversation.deleted" && Array.isArray(data.conversationIds))
        for (const id of data.conversationIds as unknown[]) if (typeof id === "string" || typeof id === "number") void removeConversationNotifications(String(id));
      // An invitation accepted (here or elsewhere) is no longer news.
      const group = (data.group ?? null) as { id?: unknown; conversationId?: unknown; myStatus?: unknown } | null;
      if (frame.type === "group.updated" && group?.myStatus === "ACTIVE" && group.id !== undefined)
        void removeConversationNotifications(typeof group.conversationId === "string" && group.conversationId ? group.conversationId : `group:${String(group.id)}`);
    };

    const handlers: [string, (e: Event) => void][] = [
      [messageReceivedEvent, (e) => void onMessage(detailOf<ReceivedMessage>(e)!).catch((err: unknown) => console.warn("[notifications]", err))],
      ["tz:group-invitation-received", (e) => void onInvitation(detailOf<InvitedGroup>(e)!).catch((err: unknown) => console.warn("[notifications]", err))],
      ["tz:chat-reaction-received", (e) => void onReaction(detailOf(e)!).catch((err: unknown) => console.warn("[notifications]", err))],
      ["tz:tap-received", (e) => onTap(detailOf(e)!)],
      ["tz:view-received", (e) => onView(detailOf(e) ?? {})],
      ["tz:chat-system-message", (e) => void onMarkers(detailOf<[]>(e) ?? []).catch(() => {})],
      ["tz:chat-realtime-event", (e) => onRealtime(detailOf(e) ?? {})],
      ["tz:group-removed", (e) => void removeConversationNotifications(detailOf<{ conversationId: string }>(e)?.conversationId ?? "")],
    ];
    for (const [name, handler] of handlers) window.addEventListener(name, handler);
    return () => {
      for (const [name, handler] of handlers) window.removeEventListener(name, handler);
      dismissAllBanners();
    };
  }, [userId, t]);

  // Clicks on desktop notifications; the plugin has already brought the window forward.
  useEffect(() => {
    if (!userId) return;
    const repeats = new RepeatFilter();
    return subscribe("tz:notification-clicked", (payload) => {
      const open = clickedEvent(String(payload ?? ""));
      if (!repeats.admit(open)) return;
      const route = routeOf(open);
      if (!route) return;
      Promise.resolve(navigate(route, { state: { notificationClickedAt: Date.now() } })).catch(() => void navigate("/chat"));
    });
  }, [userId, navigate]);

  // An opened conversation is read: its desktop notifications go.
  useEffect(() => {
    const match = /^\/chat\/([^/]+)$/.exec(pathname);
    if (!userId || !match || match[1] === "albums") return;
    void removeConversationNotifications(decodeURIComponent(match[1]));
  }, [userId, pathname]);

  return <BannerHost />;
}
