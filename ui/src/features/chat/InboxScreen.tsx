import { BellOff, Check, EyeOff, Pencil, Pin, RefreshCw, Search, Users, X } from "lucide-react";
import { memo, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { useWindowVirtualizer } from "@tanstack/react-virtual";
import { useTranslation } from "react-i18next";
import { useLocation, useNavigate, useParams } from "react-router";
import {
  contactStatusDb,
  deleteConversation as deleteStored,
  getConversation,
  mergeConversation,
  profileDb,
  saveConversation,
  setConversationField,
} from "../../db";
import {
  ActionsMenu,
  Avatar,
  Badge,
  Button,
  ConfirmDialog,
  Dialog,
  EmptyState,
  ErrorState,
  IconButton,
  Input,
  MenuItem,
  MenuSeparator,
  Screen,
  Select,
  Skeleton,
  showToast,
  revealRowClass,
  useRovingFocus,
} from "../../kit";
import { proxiedAddress, thumbnailAddress } from "../../media/addresses";
import { errorText } from "../../net/errors";
import { pageServiceDeps } from "../../net/domain";
import { useStore } from "../../lib/store";
import { displayNameOr } from "../../lib/displayName";
import { useAuth } from "../../domain/auth/AuthProvider";
import { ListQuickFilterEditor, useQuickFilters } from "../../domain/appearance/ListQuickFilters";
import { makeSafetyApi } from "../../domain/safety/api";
import { makeChatApi } from "../../domain/chat/api";
import { chatStatus } from "./chatSession";
import { syncProgress } from "./inboxSync";
import {
  anyFilterActive,
  composeRows,
  defaultFilters,
  isGroupConversation,
  partnerOf,
  previewKey,
  statusKey,
  type InboxFilters,
  type InboxRow,
  type Participant,
  type Tristate,
} from "../../domain/chat/inboxModel";
import { useInbox } from "./useInbox";
import { useOpenRow } from "./useOpenRow";
import { conversationPath, readChatTarget } from "./target";
import { InboxFilterExtras } from "./InboxFilterExtras";
import { NicknameDialog } from "../../domain/chat/NicknameDialog";
import { useNicknames } from "../../domain/chat/nicknames";
import { SearchResults } from "./search/SearchResults";
import { useTypingRows } from "./useTypingRows";
import { ThreadPane } from "./thread/ThreadPane";
import { sendsReceipt } from "../../domain/privacy/localPrivacy";
import { makeGroupsApi } from "../../domain/groups/api";
import { CreateGroupDialog } from "../../domain/groups/CreateGroupDialog";
import { InvitationPane } from "../../domain/groups/InvitationPane";
import { removeConversationNotifications } from "../../domain/notifications/desktop";
import { useGroupChatsFlag } from "../../domain/groups/flag";
import { useGroupRealtime } from "../../domain/groups/useGroupRealtime";
import { invitationEntry } from "../../domain/groups/model";
import { clearGroups, groupStore, setInvites } from "../../domain/groups/store";
import { conversationFind } from "../../domain/settings/ShortcutList";
import "./chat.css";

// "/chat": the conversation list with its filters and row actions.

// The switches the inbox offers as quick filters, in the editor's order.
type QuickFilter = "unreadOnly" | "needsReplyOnly" | "favoritesOnly" | "onlineNowOnly" | "rightNowOnly" | "verifiedOnly" | "couplesOnly";
const quickKeys: Record<QuickFilter, string> = {
  unreadOnly: "chat.filters.unread",
  needsReplyOnly: "chat.filters.needs_reply",
  favoritesOnly: "chat.filters.favorites",
  onlineNowOnly: "chat.filters.online",
  rightNowOnly: "chat.filters.right_now",
  verifiedOnly: "chat.filters.verified",
  couplesOnly: "chat.filters.couples",
};
const offeredQuick = Object.keys(quickKeys);

// A row's time: the hour today, else the day. Building a date format costs far more than
// using one (it showed as the largest part of drawing the rows), so each is built once
// per locale.
function timeLabeller(locale: string): (at: number) => string {
  const time = new Intl.DateTimeFormat(locale, { hour: "2-digit", minute: "2-digit" });
  const day = new Intl.DateTimeFormat(locale, { day: "numeric", month: "short" });
  return (at) => {
    if (!at) return "";
    const d = new Date(at);
    return d.toDateString() === new Date().toDateString() ? time.format(d) : day.format(d);
  };
}

function useApis() {
  return useMemo(() => ({ chat: makeChatApi(pageServiceDeps), safety: makeSafetyApi(pageServiceDeps) }), []);
}

export default function InboxScreen() {
  const { t, i18n } = useTranslation();
  const navigate = useNavigate();
  const { conversationId } = useParams();
  const location = useLocation();
  // "Message" on a person opens the chat for them; `returnTo` is where the conversation leads back to.
  const target = useMemo(() => readChatTarget(location.search), [location.search]);
  const targetProfileId = conversationId ? null : target.profileId;
  const routeId = conversationId ? decodeURIComponent(conversationId) : null;
  const { userId } = useAuth();
  const me = userId ?? "";
  const apis = useApis();
  const timeLabel = useMemo(() => timeLabeller(i18n.language), [i18n.language]);
  const openId = routeId;
  const inbox = useInbox(apis.chat, me, openId);
  const status = useStore(chatStatus);
  const [deleting, setDeleting] = useState<InboxRow | null>(null);
  const [merging, setMerging] = useState<InboxRow | null>(null);
  const [search, setSearch] = useState("");
  const typingRows = useTypingRows(me);
  const [naming, setNaming] = useState<{ profileId: string; name: string } | null>(null);
  const nicknames = useNicknames(useMemo(() => inbox.rows.map((r) => (isGroupConversation(r.id) ? "" : (partnerOf(r, me) ?? ""))), [inbox.rows, me])).nicknames;
  const groupsApi = useMemo(() => makeGroupsApi(pageServiceDeps), []);
  const groupChats = useGroupChatsFlag();
  const [creatingGroup, setCreatingGroup] = useState(false);
  const invites = useStore(groupStore, (s) => s.invites);
  useGroupRealtime();
  // Opening the inbox starts the groups afresh and fetches the pending invitations.
  useEffect(() => {
    clearGroups();
    if (!groupChats) return;
    groupsApi
      .listInvites()
      .then(setInvites)
      .catch((e: unknown) => console.warn("[groups] invitations not loaded", e));
  }, [groupChats, groupsApi]);
  const inviteRows = useMemo<InboxRow[]>(() => invites.map((g) => invitationEntry(g, me, t)), [invites, me, t]);
  // Worked out only while the dialog is open: every row of the inbox takes part.
  const groupCandidateChats = useMemo(
    () =>
      creatingGroup
        ? inbox.rows
            .filter((r) => !isGroupConversation(r.id) && !r.archivedReason)
            .map((r) => {
              const partner = partnerOf(r, me);
              return {
                id: r.id,
                partner,
                name: r.name,
                hasLastMessage: r.lastMessage !== null,
                official: r.participants.some((p) => String(p.profileId) === partner && p.official === true),
              };
            })
        : [],
    [creatingGroup, inbox.rows, me],
  );
  const [quickEditorOpen, setQuickEditorOpen] = useState(false);
  const quickFilters = useQuickFilters("inbox", offeredQuick);

  const shown = useMemo(
    () => composeRows(inbox.rows, inbox.archived, inviteRows, inbox.filters, me),
    [inbox.rows, inbox.archived, inviteRows, inbox.filters, me],
  );
  const filtered = anyFilterActive(inbox.filters);
  const listed = useMemo(() => [...shown, ...inbox.rows, ...inbox.archived], [shown, inbox.rows, inbox.archived]);
  const opened = useOpenRow({ openId: routeId, targetProfileId, me, listed, listSettled: !inbox.loading });
  const openRow = opened.row;
  // The person's existing conversation opens in place of the address that named them.
  const existingId = opened.existing?.id ?? null;
  useEffect(() => {
    if (existingId) void navigate(conversationPath(existingId, target.returnTo), { replace: true });
  }, [existingId, target.returnTo, navigate]);
  // Ctrl+K (or Ctrl+F) puts the focus in the conversation search, here or from another
  // screen, which hands the wish over in the navigation state.
  const searchField = useRef<HTMLDivElement>(null);
  const findWanted = (location.state as { findConversation?: unknown } | null)?.findConversation === true;
  useEffect(() => {
    const find = () => {
      const field = searchField.current?.querySelector("input");
      field?.focus();
      field?.select();
    };
    if (findWanted) find();
    return conversationFind.subscribe(find);
  }, [findWanted]);
  // Alt+Down and Alt+Up open the conversation under or over the open one, as the list shows
  // them (the first one when none is open), from anywhere on the screen, the composer too.
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (!e.altKey || e.ctrlKey || e.metaKey || e.shiftKey || e.defaultPrevented) return;
      if (e.key !== "ArrowDown" && e.key !== "ArrowUp") return;
      const at = shown.findIndex((r) => r.id === openId);
      const next = shown[e.key === "ArrowDown" ? at + 1 : at < 0 ? -1 : at - 1];
      e.preventDefault();
      if (next) void navigate(`/chat/${encodeURIComponent(next.id)}`, { replace: at >= 0 });
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [shown, openId, navigate]);
  const backTo = target.returnTo;
  const leaveThread = useCallback(() => void navigate(backTo ?? "/chat"), [navigate, backTo]);
  const { adopt } = opened;
  const { reload: reloadInbox } = inbox;
  const onConversationCreated = useCallback(
    (id: string) => {
      if (openRow) adopt(id, openRow);
      void navigate(conversationPath(id, backTo), { replace: true });
      void reloadInbox();
    },
    [openRow, adopt, navigate, backTo, reloadInbox],
  );
  const { filters, setFilters, reload } = inbox;
  const setFilter = useCallback(
    <K extends keyof InboxFilters>(key: K, value: InboxFilters[K]) => setFilters({ ...filters, [key]: value }),
    [filters, setFilters],
  );

  const act = async (run: () => Promise<unknown>, success: string, fallback: string) => {
    try {
      await run();
      showToast(success, "success");
    } catch (error) {
      showToast(errorText(error, fallback), "error");
    }
  };

  const db = profileDb();
  const actions = {
    pin: (row: InboxRow) =>
      act(
        async () => {
          await (row.pinned ? apis.chat.unpinConversation(row.id) : apis.chat.pinConversation(row.id));
          await setConversationField(db, row.id, "pinned", !row.pinned).catch(() => {});
          inbox.update(row.id, { pinned: !row.pinned });
        },
        row.pinned ? t("chat.chat_unpinned") : t("chat.chat_pinned"),
        t("chat.errors.update_pin_state"),
      ),
    mute: (row: InboxRow) =>
      act(
        async () => {
          await (row.muted ? apis.chat.unmuteConversation(row.id) : apis.chat.muteConversation(row.id));
          const stored = await getConversation(db, row.id);
          if (stored) await saveConversation(db, { ...stored.entry, muted: !row.muted }, stored.otherProfileId).catch(() => {});
          inbox.update(row.id, { muted: !row.muted });
        },
        row.muted ? t("chat.chat_unmuted") : t("chat.chat_muted"),
        t("chat.errors.update_mute_state"),
      ),
    hide: (row: InboxRow) =>
      act(
        async () => {
          await setConversationField(db, row.id, "hidden", !row.hidden);
          inbox.update(row.id, { hidden: !row.hidden });
          window.dispatchEvent(new CustomEvent("tz:chat-hide-state", { detail: { conversationId: row.id, hidden: !row.hidden } }));
        },
        row.hidden ? t("chat.chat_unhidden") : t("chat.chat_hidden"),
        t("chat.errors.update_hidden_state"),
      ),
    remove: (row: InboxRow) =>
      act(
        async () => {
          if (!row.archivedReason) {
            const last = row.lastMessage?.messageId;
            if (row.unreadCount > 0 && last) await apis.chat.markRead(row.id, String(last), sendsReceipt(row.id)).catch(() => {});
            await apis.chat.deleteConversation(row.id);
          }
          await deleteStored(db, row.id);
          void removeConversationNotifications(row.id);
          const partner = partnerOf(row, me);
          if (partner) await contactStatusDb().clearUnread(partner).catch(() => {});
          inbox.remove(row.id);
          if (openId === row.id) void navigate("/chat");
        },
        t("chat.conversation_deleted"),
        t("chat.errors.delete_conversation"),
      ),
    block: (row: InboxRow) => {
      const partner = partnerOf(row, me);
      if (!partner) return;
      void act(() => apis.safety.blockProfile(partner), t("profile_details.block_success"), t("profile_details.block_failed"));
    },
  };

  // Handlers that stay the same from render to render, so a row that did not change is
  // not drawn again when another one moves.
  const current = useRef({ actions, navigate });
  useLayoutEffect(() => {
    current.current = { actions, navigate };
  });
  const handlers = useMemo<RowHandlers>(
    () => ({
      open: (row) => void current.current.navigate(`/chat/${encodeURIComponent(row.id)}`),
      pin: (row) => void current.current.actions.pin(row),
      mute: (row) => void current.current.actions.mute(row),
      hide: (row) => void current.current.actions.hide(row),
      block: (row) => current.current.actions.block(row),
      delete: (row) => setDeleting(row),
      merge: (row) => setMerging(row),
      nickname: (profileId, name) => setNaming({ profileId, name }),
    }),
    [],
  );

  const mergeInto = async (source: InboxRow, target: InboxRow) => {
    const refusal = await mergeRefusal(source.id, target.id);
    if (refusal) {
      showToast(t(refusal), "error");
      return;
    }
    try {
      const { movedMessages } = await mergeConversation(db, source.id, target.id);
      window.dispatchEvent(
        new CustomEvent("tz:chat-merge", { detail: { sourceConversationId: source.id, targetConversationId: target.id, movedMessages } }),
      );
      const partner = partnerOf(source, me);
      if (partner) await contactStatusDb().clearUnread(partner).catch(() => {});
      inbox.remove(source.id);
      setMerging(null);
      showToast(t("chat.merged_count_message_s_into_the", { count: movedMessages }), "success");
      void navigate(`/chat/${encodeURIComponent(target.id)}`);
    } catch (error) {
      showToast(errorText(error, t("chat.errors.merge_conversation")), "error");
    }
  };

  // The header's parts are made again only when what they show changes: every message
  // frame draws the screen for its row, and the filters, tabs and buttons were made and
  // compared each time.
  const toolbar = useMemo(
    () => (
      <div className="chat-toolbar">
        <div className="chat-search" role="search" ref={searchField}>
          <Search size={16} aria-hidden className="chat-search-icon" />
          <Input
            type="search"
            aria-label={t("chat_search.label")}
            placeholder={t("chat.search_your_locally_stored_messages")}
            value={search}
            onChange={(e) => setSearch(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === "Escape" && search !== "") {
                e.preventDefault();
                e.stopPropagation();
                setSearch("");
              }
            }}
          />
        </div>
        <div className="chat-tabs" role="tablist" aria-label={t("chat.tabs.label")}>
          <button type="button" role="tab" aria-selected="true" className="chat-tab active">
            {t("chat.tabs.inbox")}
          </button>
          <button type="button" role="tab" aria-selected="false" className="chat-tab" onClick={() => void navigate("/chat/albums")}>
            {t("chat.tabs.albums")}
          </button>
        </div>
        <div className="chat-filters" role="group" aria-label={t("chat.filters.label")}>
          {(quickFilters as QuickFilter[]).map((key) => (
            <button
              key={key}
              type="button"
              className={filters[key] ? "chat-chip on" : "chat-chip"}
              aria-pressed={filters[key]}
              onClick={() => setFilter(key, !filters[key])}
            >
              {filters[key] && <Check size={14} aria-hidden />}
              {t(quickKeys[key])}
            </button>
          ))}
          {(["archivedFilter", "hiddenFilter"] as const).map((key) => (
            <Select
              key={key}
              className="chat-select"
              label={t(key === "archivedFilter" ? "chat.filters.archived" : "chat.filters.hidden")}
              value={filters[key]}
              onValueChange={(v) => setFilter(key, v as Tristate)}
              options={[
                { value: "all", label: t("chat.show_all") },
                { value: "hide", label: t("chat.filters.hide") },
                { value: "only", label: t("chat.filters.only") },
              ]}
            />
          ))}
          <InboxFilterExtras filters={filters} onChange={setFilters} />
          <IconButton size="sm" label={t("customizability.edit_quick_filters")} icon={<Pencil />} onClick={() => setQuickEditorOpen(true)} />
          {filtered && (
            <Button size="sm" variant="ghost" onClick={() => setFilters(defaultFilters)}>
              <X size={14} aria-hidden /> {t("chat.clear_filters")}
            </Button>
          )}
        </div>
      </div>
    ),
    [search, filters, setFilters, setFilter, filtered, quickFilters, navigate, t],
  );

  const headActions = useMemo(
    () => (
      <>
        <SyncLine />
        <span className={`chat-status chat-status-${status}`} role="status" aria-live="polite" data-status={status}>
          {status === "connected" && <Check size={14} aria-hidden />}
          {t(statusKey(status))}
        </span>
        {groupChats && (
          <Button size="sm" variant="secondary" onClick={() => setCreatingGroup(true)}>
            <Users size={16} aria-hidden /> {t("group_chat.new_group")}
          </Button>
        )}
        <IconButton label={t("chat.refresh")} icon={<RefreshCw />} onClick={() => void reload()} />
      </>
    ),
    [status, groupChats, reload, t],
  );

  return (
    <Screen
      data-screen="/chat"
      title={t("chat.inbox")}
      width="full"
      className="chat-screen"
      actions={headActions}
      toolbar={toolbar}
    >
      <div className={openRow ? "chat-layout with-thread" : "chat-layout"}>
        <section className="chat-list" aria-label={t("chat.conversations")}>
          {search !== "" ? (
            <SearchResults query={search} me={me} onOpen={(id) => void navigate(`/chat/${encodeURIComponent(id)}`)} />
          ) : (
            <>
          {inbox.error && (
            <ErrorState title={t("chat.failed_to_load_inbox")} description={inbox.error} onRetry={() => void inbox.reload()} />
          )}
          {inbox.loading && shown.length === 0 && !inbox.error ? (
            <div className="chat-skeletons" aria-busy="true">
              {Array.from({ length: 6 }, (_, i) => (
                <div key={i} className="chat-row skeleton">
                  <Skeleton shape="circle" width={44} height={44} />
                  <div className="chat-row-text">
                    <Skeleton width="40%" />
                    <Skeleton width="70%" />
                  </div>
                </div>
              ))}
            </div>
          ) : shown.length === 0 && !inbox.error ? (
            filtered ? (
              <EmptyState
                title={t("chat.no_conversations_match")}
                description={t("chat.no_conversations_match_hint")}
                action={<Button onClick={() => inbox.setFilters(defaultFilters)}>{t("chat.clear_filters")}</Button>}
              />
            ) : (
              <EmptyState title={t("chat.no_conversations")} description={t("chat.no_conversations_hint")} />
            )
          ) : (
            <InboxRows
              label={t("chat.conversations")}
              rows={shown}
              onShowing={inbox.showing}
              onEndReached={inbox.loadMore}
              renderRow={(row, place) => (
                <ConversationRow
                  key={row.id}
                  row={row}
                  me={me}
                  open={row.id === openId}
                  timeLabel={timeLabel}
                  handlers={handlers}
                  nickname={nicknameOf(row, me, nicknames)}
                  typing={typingRows.has(row.id)}
                  {...place}
                />
              )}
            />
          )}
            </>
          )}
        </section>
        {openRow && openRow.group?.invited === true ? (
          <InvitationPane
            key={openRow.id}
            api={groupsApi}
            groupId={openRow.id.slice("group:".length)}
            name={openRow.name}
            me={me}
            onJoined={() => void inbox.reload()}
            onDeclined={() => void navigate("/chat")}
          />
        ) : (
          openRow && (
            <ThreadPane
              key={openRow.id}
              api={apis.chat}
              me={me}
              row={openRow}
              onRowChange={inbox.update}
              search={search}
              onBack={leaveThread}
              onConversationCreated={onConversationCreated}
            />
          )
        )}
      </div>
      {groupChats && (
        <CreateGroupDialog
          api={groupsApi}
          open={creatingGroup}
          onOpenChange={setCreatingGroup}
          chats={groupCandidateChats}
          onCreated={(g) => {
            void inbox.reload().then(() => navigate(`/chat/${encodeURIComponent(g.conversationId)}`));
          }}
        />
      )}
      {naming && (
        <NicknameDialog
          profileId={naming.profileId}
          displayName={naming.name}
          current={nicknames[naming.profileId] ?? null}
          onClose={() => setNaming(null)}
        />
      )}
      <ConfirmDialog
        open={deleting !== null}
        onOpenChange={(o) => !o && setDeleting(null)}
        title={t("chat.delete_conversation")}
        description={t("chat.delete_conversation_confirm")}
        confirmLabel={t("chat.delete")}
        cancelLabel={t("chat.cancel")}
        danger
        onConfirm={() => {
          if (deleting) void actions.remove(deleting);
          setDeleting(null);
        }}
      />
      {merging && (
        <MergePicker
          source={merging}
          candidates={inbox.rows.filter((r) => r.id !== merging.id && !r.archivedReason)}
          onClose={() => setMerging(null)}
          onMerge={(target) => void mergeInto(merging, target)}
        />
      )}
      <ListQuickFilterEditor
        list="inbox"
        open={quickEditorOpen}
        onOpenChange={setQuickEditorOpen}
        offered={offeredQuick}
        labelOf={(k) => t(quickKeys[k as QuickFilter])}
      />
    </Screen>
  );
}

// How far the background sync has got. The sync reports every conversation it passes:
// only this line follows it, not the whole screen, and only when its words change.
function SyncLine() {
  const { t } = useTranslation();
  const line = useStore(syncProgress, (progress) =>
    progress.phase === "syncing_list"
      ? t("chat.syncing_chats_count_checked", { count: progress.conversationsSoFar })
      : progress.phase === "syncing_messages"
        ? t("chat.syncing_messages_percent", { percent: progress.total ? Math.round((progress.completed / progress.total) * 100) : 0 })
        : null,
  );
  return line ? <span className="chat-sync">{line}</span> : null;
}

// The rules a merge is checked against first, each with its own message.
export async function mergeRefusal(sourceId: string, targetId: string): Promise<string | null> {
  if (sourceId === targetId) return "chat.cannot_merge_a_conversation_into_itself";
  const db = profileDb();
  const source = await getConversation(db, sourceId);
  if (!source) return "chat.source_conversation_not_found";
  if (!source.archived) return "chat.only_archived_conversations_can_be_merged";
  const target = await getConversation(db, targetId);
  if (!target) return "chat.target_conversation_not_found";
  if (target.archived) return "chat.cannot_merge_into_an_archived_conversation";
  return null;
}

function nicknameOf(row: InboxRow, me: string, nicknames: Record<string, string>): string | null {
  if (isGroupConversation(row.id)) return null;
  const partner = partnerOf(row, me);
  return partner ? (nicknames[partner] ?? null) : null;
}

interface RowHandlers {
  open(row: InboxRow): void;
  pin(row: InboxRow): void;
  mute(row: InboxRow): void;
  hide(row: InboxRow): void;
  block(row: InboxRow): void;
  delete(row: InboxRow): void;
  merge(row: InboxRow): void;
  nickname(profileId: string, displayName: string): void;
}

// Where a drawn row sits in the list. Plain values, so a row that stays where it was is
// not drawn again.
interface RowPlace {
  offset: number;
  index: number;
}

// Every row is this tall (its photo, name and preview lines with their padding), its
// content centred in it, so the list places rows by their index alone: nothing is
// measured as rows are drawn, and a row moving shifts no other.
const rowHeight = 61;
const rowGap = 4;

// The conversation rows, drawn only near the view (the page scrolls, not the list). Tells
// which rows are in view as they change, and asks for more near the end.
function InboxRows({
  label,
  rows,
  renderRow,
  onShowing,
  onEndReached,
}: {
  label: string;
  rows: readonly InboxRow[];
  renderRow(row: InboxRow, place: RowPlace): React.ReactNode;
  onShowing(visible: readonly { row: InboxRow; index: number }[]): void;
  onEndReached(): void;
}) {
  const list = useRef<HTMLUListElement>(null);
  const [margin, setMargin] = useState(0);
  // The list's place on the page moves only when something around it changes size: read
  // then, when layout is already done, rather than after every change of the rows, which
  // would lay the page out again in the middle of drawing them.
  useLayoutEffect(() => {
    const el = list.current;
    if (!el) return;
    const read = () => setMargin(Math.round(el.getBoundingClientRect().top + window.scrollY));
    read();
    if (typeof ResizeObserver !== "function") return;
    const watch = new ResizeObserver(read);
    watch.observe(document.body);
    const screen = el.closest("main");
    if (screen) watch.observe(screen);
    return () => watch.disconnect();
  }, []);
  const virtualizer = useWindowVirtualizer({
    count: rows.length,
    estimateSize: () => rowHeight,
    overscan: 6,
    gap: rowGap,
    scrollMargin: margin,
    getItemKey: (i) => rows[i].id,
    // The window's size from the start: left to be read after mounting, the first rows
    // would be drawn a second time once it is known.
    initialRect: { width: window.innerWidth, height: window.innerHeight },
  });
  const items = virtualizer.getVirtualItems();
  const first = virtualizer.range?.startIndex ?? items[0]?.index ?? 0;
  const last = virtualizer.range?.endIndex ?? items.at(-1)?.index ?? -1;
  useEffect(() => {
    const inView: { row: InboxRow; index: number }[] = [];
    for (let i = first; i <= last && i < rows.length; i++) inView.push({ row: rows[i], index: i });
    onShowing(inView);
  }, [first, last, rows, onShowing]);
  const askedAt = useRef(-1);
  const lastDrawn = items.at(-1)?.index;
  useEffect(() => {
    if (lastDrawn === undefined || rows.length === 0 || askedAt.current === rows.length) return;
    if (lastDrawn >= rows.length - 6) {
      askedAt.current = rows.length;
      onEndReached();
    }
  }, [lastDrawn, rows.length, onEndReached]);
  // One stop in the tab order: the arrow keys go from row to row, and from a row to its menu.
  const keys = useRovingFocus(list, { columns: 1, count: rows.length, reveal: (index) => virtualizer.scrollToIndex(index, { align: "auto" }) });
  return (
    <ul ref={list} className="chat-rows virtual" aria-label={label} style={{ blockSize: virtualizer.getTotalSize() }} onKeyDown={keys.onKeyDown} onFocus={keys.onFocus}>
      {items.map((item) => renderRow(rows[item.index], { offset: item.start - virtualizer.options.scrollMargin, index: item.index }))}
    </ul>
  );
}

// A row's name as shown: the nickname, else the chat's name, its partner's or the stand-in.
function rowNames(row: InboxRow, me: string, nickname: string | null, unknownName: string) {
  const partner = row.participants.find((p) => String(p.profileId) !== me);
  const shownName = displayNameOr(unknownName, row.name, partner?.displayName);
  return { partner, shownName, name: nickname ?? shownName };
}

interface RowProps {
  typing: boolean;
  nickname: string | null;
  row: InboxRow;
  me: string;
  open: boolean;
  timeLabel: (at: number) => string;
  handlers: RowHandlers;
}

// The list item alone follows the row's place; what it holds is drawn again only when the
// row itself changes, so a row moving to the top does not redraw every row it passes.
const ConversationRow = memo(function ConversationRow({ offset, index, ...props }: RowPlace & RowProps) {
  const { row, me, open, nickname } = props;
  const { t } = useTranslation();
  return (
    <li
      style={{ transform: `translateY(${offset}px)`, blockSize: rowHeight }}
      className={open ? `chat-row open ${revealRowClass}` : `chat-row ${revealRowClass}`}
      data-conversation={row.id}
      data-roving={index}
      data-archived={row.archivedReason ? "true" : undefined}
      aria-label={rowNames(row, me, nickname, t("common.unknown_display_name")).name}
    >
      <RowContent {...props} />
    </li>
  );
});

const RowContent = memo(function RowContent({ row, me, open, timeLabel, handlers, nickname, typing }: RowProps) {
  const { t } = useTranslation();
  const preview = previewKey(row.lastMessage);
  let line = "text" in preview ? preview.text : t(preview.key);
  const sender = row.lastMessage?.senderId;
  if (isGroupConversation(row.id) && sender && String(sender) !== me && row.lastMessage?.type !== "GroupEvent") {
    const member = row.participants.find((p) => String(p.profileId) === String(sender));
    if (member?.displayName) line = `${member.displayName}: ${line}`;
  }
  if (typing) line = t("chat.typing");
  const { partner, shownName, name } = rowNames(row, me, nickname, t("common.unknown_display_name"));
  // Direct chats show the partner's photo; a group's row keeps its initials.
  const photoHash = isGroupConversation(row.id) ? null : partner?.primaryMediaHash;
  const photo = typeof photoHash === "string" && photoHash !== "" ? (proxiedAddress(thumbnailAddress(photoHash, "75x75")) as string) : undefined;
  const unread = open ? 0 : row.unreadCount;
  return (
    <>
      <button type="button" className="chat-row-main" onClick={() => handlers.open(row)} aria-current={open ? "true" : undefined}>
        <Avatar name={name} src={photo} size="md" decorative />
        <span className="chat-row-text">
          <span className="chat-row-top">
            <span className="chat-row-name">
              <bdi>{name}</bdi>
            </span>
            <span className="chat-row-time">{timeLabel(row.lastActivityAt)}</span>
          </span>
          <span className="chat-row-bottom">
            <span className="chat-row-preview" data-typing={typing || undefined}>
              <bdi>{line}</bdi>
            </span>
            <span className="chat-row-flags">
              {row.pinned && <Pin size={14} aria-label={t("chat.pinned")} />}
              {row.muted && <BellOff size={14} aria-label={t("chat.muted")} />}
              {row.hidden && <EyeOff size={14} aria-label={t("chat.hidden")} />}
              {row.archivedReason && <span className="chat-row-archived">{t("chat.archived_label")}</span>}
              {unread > 0 && <Badge tone="accent" count={unread} aria-label={t("chat.unread_count", { count: unread })} />}
            </span>
          </span>
        </span>
      </button>
      <ActionsMenu label={t("chat.conversation_actions", { name })}>
        <RowActions row={row} partner={partner} shownName={shownName} nickname={nickname} handlers={handlers} />
      </ActionsMenu>
    </>
  );
});

// A row's menu items, drawn only while its menu is open.
function RowActions({
  row,
  partner,
  shownName,
  nickname,
  handlers,
}: {
  row: InboxRow;
  partner: Participant | undefined;
  shownName: string;
  nickname: string | null;
  handlers: RowHandlers;
}) {
  const { t } = useTranslation();
  return (
    <>
      {!row.archivedReason && (
        <>
          <MenuItem onSelect={() => handlers.pin(row)}>{row.pinned ? t("chat.unpin") : t("chat.pin")}</MenuItem>
          <MenuItem onSelect={() => handlers.mute(row)}>{row.muted ? t("chat.unmute") : t("chat.mute")}</MenuItem>
        </>
      )}
      <MenuItem onSelect={() => handlers.hide(row)}>{row.hidden ? t("chat.unhide") : t("chat.hide")}</MenuItem>
      {row.archivedReason && <MenuItem onSelect={() => handlers.merge(row)}>{t("chat.merge_into_current_chat")}</MenuItem>}
      {!isGroupConversation(row.id) && partner && (
        <MenuItem onSelect={() => handlers.nickname(String(partner.profileId), shownName)}>
          {nickname ? t("chat.edit_nickname") : t("chat.set_nickname")}
        </MenuItem>
      )}
      {!isGroupConversation(row.id) && !row.archivedReason && (
        <MenuItem onSelect={() => handlers.block(row)}>{t("chat.block")}</MenuItem>
      )}
      <MenuSeparator />
      <MenuItem danger onSelect={() => handlers.delete(row)}>
        {t("chat.delete_conversation")}
      </MenuItem>
    </>
  );
}

function MergePicker({
  source,
  candidates,
  onClose,
  onMerge,
}: {
  source: InboxRow;
  candidates: InboxRow[];
  onClose(): void;
  onMerge(target: InboxRow): void;
}) {
  const { t } = useTranslation();
  const [query, setQuery] = useState("");
  const [target, setTarget] = useState<InboxRow | null>(null);
  const q = query.trim().toLowerCase();
  const list = candidates.filter(
    (r) => q === "" || r.name.toLowerCase().includes(q) || r.participants.some((p) => String(p.profileId).includes(q)),
  );
  return (
    <>
      <Dialog open={target === null} onOpenChange={(o) => !o && onClose()} title={t("chat.merge_into_current_chat")} description={source.name}>
        <Input
          aria-label={t("chat.merge_conversation_search_placeholder")}
          placeholder={t("chat.merge_conversation_search_placeholder")}
          value={query}
          onChange={(e) => setQuery(e.target.value)}
        />
        {list.length === 0 ? (
          <EmptyState title={t("chat.merge_conversation_empty")} description={t("chat.merge_conversation_empty_hint")} />
        ) : (
          <ul className="chat-merge-list">
            {list.map((r) => (
              <li key={r.id}>
                <Button variant="ghost" fullWidth onClick={() => setTarget(r)}>
                  {r.name || r.id}
                </Button>
              </li>
            ))}
          </ul>
        )}
      </Dialog>
      <ConfirmDialog
        open={target !== null}
        onOpenChange={(o) => !o && setTarget(null)}
        title={t("chat.merge_into_current_chat")}
        description={t("chat.merge_conversation_confirm_message", { name: target?.name ?? "" })}
        confirmLabel={t("chat.merge")}
        cancelLabel={t("chat.cancel")}
        onConfirm={() => target && onMerge(target)}
      />
    </>
  );
}

