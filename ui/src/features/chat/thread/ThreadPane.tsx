import { Archive, Camera, ChevronDown, ChevronUp, HeartPulse, Images, Info, LayoutGrid, MapPin, Mic, Paperclip, Pencil, Smile, X } from "lucide-react";
import { ArrowLeft, Reply, Send } from "../../../kit/icons";
import { memo, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type KeyboardEvent } from "react";
import { useTranslation } from "react-i18next";
import { useNavigate } from "react-router";
import { callMethod } from "../../../net/callMethod";
import { insideShell } from "../../../bridge/shell";
import { profileDb } from "../../../db";
import { Avatar, Button, ConfirmDialog, EmptyState, ErrorState, IconButton, Skeleton, ThreadList, showToast } from "../../../kit";
import { useStore } from "../../../lib/store";
import { formatDateTime } from "../../../lib/dateFormat";
import { displayNameOr } from "../../../lib/displayName";
import { merged, useAssignments } from "../../../net/assignments";
import { usePreferences } from "../../../prefs/PreferencesProvider";
import { changeConversationReceipts, localPrivacy } from "../../../domain/privacy/localPrivacy";
import { useDomainApi } from "../../../domain/useDomainApi";
import { makeSettingsApi } from "../../../domain/settings/api";
import { StartCallButton } from "../../../domain/calls/StartCallButton";
import { makeSafetyApi } from "../../../domain/safety/api";
import { makeGroupsApi } from "../../../domain/groups/api";
import { GroupInfoSheet } from "../../../domain/groups/GroupInfoSheet";
import { useSlowMode } from "../../../domain/groups/useSlowMode";
import { makeAlbumsApi } from "../../../domain/albums/api";
import { useAlbumViewer } from "../../../domain/albums/AlbumViewer";
import { ShareAlbumDialog } from "../../../domain/albums/ShareAlbumDialog";
import { LogEncounterDialog } from "../../../domain/health/LogEncounter";
import { AddKeywordDialog } from "../../../domain/automation/AddKeywordDialog";
import { pageServiceDeps } from "../../../net/domain";
import { errorText } from "../../../net/errors";
import type { ChatApi, MessageTarget } from "../../../domain/chat/api";
import { chatStatus } from "../chatSession";
import { isGroupConversation, partnerOf, type InboxRow } from "../../../domain/chat/inboxModel";
import type { BubbleActions } from "./MessageBubble";
import { rowTexts, ThreadRow } from "./ThreadRow";
import { canEdit, dayLabel, isPlaceholder, type EditFlag, type ThreadMessage } from "../../../domain/chat/messages";
import { parseSlash, planSlash, slashSuggestions, type SlashPlan } from "./slash";
import { useThread } from "./useThread";
import { isProvisional } from "../target";
import { useFitBelowHeader } from "./fitBelowHeader";
import { useMessageTranslations } from "../../../domain/translation/useMessageTranslations";
import { ViewLimitedViewer, type OpenedMedia } from "./ViewLimitedViewer";
import { AttachmentSheet } from "../media/AttachmentSheet";
import { usePrefetchedDrawer } from "../media/DrawerSheet";
import { ComposerPanels, useComposerPanel } from "../media/ComposerPanels";
import { acceptedFiles, defaultOptions, kindOf } from "../../../domain/chat/media/attachments";
import { useChatMedia, type QueuedFile } from "../../../domain/chat/media/useChatMedia";
import { PhraseBar, addToSavedPhrases } from "../phrases/PhraseBar";
import { useNicknames } from "../../../domain/chat/nicknames";
import { useGroupSenderNames } from "../../../domain/groups/memberNames";
import { indexMessages, minQueryLength, searchPage } from "../search/search";
import { contactStatusDb } from "../../../db";
import { ThreadPictures } from "../../../domain/chat/media/MediaViewer";
import { MediaSheet } from "../media/MediaSheet";
import { sendFromViewer } from "../../../domain/chat/media/viewerItems";
import { useVoiceMessage } from "./audio/useVoiceMessage";
import { VoiceRecorderBar } from "./audio/VoiceRecorderBar";
import { ShareLocationDialog } from "./location/ShareLocationDialog";
import { composerState } from "./composer/composerState";
import { ArchivedNotice, OfficialNotice, PhotoRequiredNotice } from "./composer/ComposerNotice";
import { useQuery } from "@tanstack/react-query";
import { profileQueries, makeProfilesApi } from "../../../domain/profiles/api";
import { CameraDialog } from "../../../kit";
import "./thread.css";
import "./composer/composer.css";
import "../media/media.css";

// The open conversation beside the inbox list: its messages, newest at the bottom, and the
// composer that sends, replies and edits.

export const skipLinkConfirmKey = "chat_skip_link_open_confirm";
const typingDelayMs = 300;

export type Item = { kind: "day"; key: string; label: string } | { kind: "message"; key: string; message: ThreadMessage };

// The heights a day header, a one-line text and a one-line tile (a sticker, an expired
// photo) are drawn at: rows are measured once drawn, and a row whose guess was right
// neither moves the rows under it nor makes the list lay itself out again.
const estimatedHeight = (item: Item) => (item.kind === "day" ? 34 : item.message.type === "Text" ? 67 : 73);
const itemKey = (item: Item) => item.key;
const noSenders: readonly string[] = [];
const noMessages: readonly ThreadMessage[] = [];

// The part of `after` that is not `before`, item for item, from either end: a send, an
// echo, an edit or an older page each change one span of a thread.
export function changedSpan<T>(before: readonly T[], after: readonly T[]): readonly T[] {
  const most = Math.min(before.length, after.length);
  let head = 0;
  while (head < most && before[head] === after[head]) head++;
  let tail = 0;
  while (tail < most - head && before[before.length - 1 - tail] === after[after.length - 1 - tail]) tail++;
  return after.slice(head, after.length - tail);
}

function useEditFlag(): EditFlag {
  const sources = useAssignments().sources;
  return useMemo(() => {
    const a = merged(sources).get("chat-message-edit");
    const on = ["on", "true", "enabled"].includes((a?.value ?? "").toLowerCase());
    const max = a?.payload?.maxAgeMinutes;
    return { on, maxAgeMinutes: typeof max === "number" ? max : null };
  }, [sources]);
}

// The same object while the names it holds are the same: the nickname store and the inbox
// hand out fresh copies on every change (a message's arrival among them), and every
// memoised row takes these names.
function useSameNames(names: Record<string, string>): Record<string, string> {
  const key = JSON.stringify(names);
  return useMemo(() => JSON.parse(key) as Record<string, string>, [key]);
}

export type KnownItem = { item: Item; calendarDay: number };

// A sent message keeps its row from the placeholder to the service's copy: keyed by the
// client id both carry, the echo updates the row drawn at the press instead of removing
// it and building and measuring a new one.
const messageKey = (m: ThreadMessage) => (m.clientId ? `sent:${m.clientId}` : m.id);

// The rows of a thread: its messages under a header for each day. A message's item and
// calendar day are kept with the message object: an unchanged message keeps its item (its
// row is not drawn again) and its day (no date arithmetic).
export interface Layout {
  messages: readonly ThreadMessage[];
  items: Item[];
  // For each message, the index of its item and the day label it stands under.
  rowOf: number[];
  dayOf: string[];
}

// Laid out again on every change of the thread, from the first message that is not where
// the previous layout had it: a send, an echo or an incoming message changes only the end
// of what can be thousands of messages. `previous` must come from the same `known` and
// `labelOf`.
export function layOut(
  messages: readonly ThreadMessage[],
  known: WeakMap<ThreadMessage, KnownItem>,
  labelOf: (at: number) => string,
  previous: Layout | null = null,
): Layout {
  let head = 0;
  if (previous) {
    const most = Math.min(previous.messages.length, messages.length);
    while (head < most && previous.messages[head] === messages[head]) head++;
    if (head === messages.length && head === previous.messages.length) return previous;
  }
  const kept = head > 0 && previous ? previous : null;
  const items = kept ? kept.items.slice(0, kept.rowOf[head - 1] + 1) : [];
  const rowOf = kept ? kept.rowOf.slice(0, head) : [];
  const dayOf = kept ? kept.dayOf.slice(0, head) : [];
  let day = kept ? kept.dayOf[head - 1] : "";
  // A label is a function of the calendar day alone: formatting it once a day keeps a
  // long history cheap to lay out again.
  let labelledDay = kept ? (known.get(messages[head - 1])?.calendarDay ?? -1) : -1;
  let label = day;
  for (let i = head; i < messages.length; i++) {
    const m = messages[i];
    let k = known.get(m);
    if (!k) {
      const at = new Date(m.sentAt);
      k = { item: { kind: "message", key: messageKey(m), message: m }, calendarDay: at.getFullYear() * 512 + at.getMonth() * 32 + at.getDate() };
      known.set(m, k);
    }
    if (k.calendarDay !== labelledDay) {
      labelledDay = k.calendarDay;
      label = labelOf(m.sentAt);
    }
    if (label !== day) {
      day = label;
      items.push({ kind: "day", key: `day:${m.sentAt}`, label });
    }
    rowOf.push(items.length);
    dayOf.push(day);
    items.push(k.item);
  }
  return { messages, items, rowOf, dayOf };
}

export interface ThreadPaneProps {
  api: ChatApi;
  me: string;
  row: InboxRow;
  // The inbox's copy of the row follows what a command changed.
  onRowChange?: (id: string, change: Partial<InboxRow>) => void;
  // The inbox's search text: its matches among the messages seen here are marked.
  search?: string;
  // Leaves the conversation: the bar that leads elsewhere is not shown beside one.
  onBack?: () => void;
  // A thread opened for a person has become a conversation with its first message.
  onConversationCreated?: (conversationId: string) => void;
}

export const ThreadPane = memo(function ThreadPane({ api, me, row, onRowChange, search = "", onBack, onConversationCreated }: ThreadPaneProps) {
  const { t, i18n } = useTranslation();
  const navigate = useNavigate();
  const safety = useMemo(() => makeSafetyApi(pageServiceDeps), []);
  const service = useDomainApi(makeProfilesApi, makeSettingsApi);
  const status = useStore(chatStatus);
  const prefs = usePreferences();
  const editFlag = useEditFlag();
  const pane = useRef<HTMLElement>(null);
  useFitBelowHeader(pane);
  const rowId = row.id;
  const group = isGroupConversation(row.id);
  const partner = partnerOf(row, me);
  const target: MessageTarget | null = group ? { groupId: row.id.slice("group:".length) } : partner ? { profileId: partner } : null;
  const archived = Boolean(row.archivedReason);
  // A thread for a person that the service does not know as a conversation yet.
  const provisional = isProvisional(row.id);
  const groupsApi = useMemo(() => makeGroupsApi(pageServiceDeps), []);
  const slow = useSlowMode(groupsApi, group && !archived ? row.id.slice("group:".length) : null);
  const sendGuard = useMemo(() => ({ sent: slow.sent, refused: slow.refused }), [slow.sent, slow.refused]);
  const [groupInfo, setGroupInfo] = useState(false);
  const albumsApi = useMemo(() => makeAlbumsApi(pageServiceDeps), []);
  const [sharingAlbum, setSharingAlbum] = useState(false);
  const [loggingEncounter, setLoggingEncounter] = useState(false);
  const thread = useThread({ api, me, conversationId: row.id, target, archived, sendGuard, onCreated: onConversationCreated });
  const albumViewer = useAlbumViewer(albumsApi, me, group ? null : partner, archived ? undefined : (input) => sendFromViewer(thread, input));
  const [draft, setDraft] = useState("");
  const [replying, setReplying] = useState<ThreadMessage | null>(null);
  const [editing, setEditing] = useState<{ message: ThreadMessage; saved: string } | null>(null);
  const [link, setLink] = useState<string | null>(null);
  const [viewing, setViewing] = useState<OpenedMedia | null>(null);
  // The message text a person is trimming down to a forbidden keyword.
  const [banning, setBanning] = useState<string | null>(null);
  const closeViewer = useCallback(() => setViewing(null), []);
  const closeBanning = useCallback((open: boolean) => {
    if (!open) setBanning(null);
  }, []);
  const [picture, setPicture] = useState<string | null>(null);
  const [mediaSheet, setMediaSheet] = useState(false);
  const input = useRef<HTMLTextAreaElement>(null);
  const typingSent = useRef(false);
  const fileInput = useRef<HTMLInputElement>(null);
  const translateByService = useCallback((id: string, language: string) => api.translateChatMessage(id, language), [api]);
  const sendAutoTranslate = useCallback((id: string, on: boolean) => api.setConversationAutoTranslate(id, on), [api]);
  const translations = useMessageTranslations(row.id, me, thread.messages, translateByService, sendAutoTranslate);
  // One object while the conversation is: the recorder's and the attachments' send
  // functions are made from it, and the composer is drawn again whenever those change.
  const threadSide = useMemo(
    () => ({ conversationId: rowId, me, sendInput: thread.sendInput, local: thread.local }),
    [rowId, me, thread.sendInput, thread.local],
  );
  const media = useChatMedia(api, threadSide);
  const [attaching, setAttaching] = useState<QueuedFile[] | null>(null);
  const [shooting, setShooting] = useState(false);
  const panel = useComposerPanel();
  const voice = useVoiceMessage(threadSide);
  const [sharingPlace, setSharingPlace] = useState(false);
  const closePlace = useCallback(() => setSharingPlace(false), []);
  const [dropping, setDropping] = useState(false);

  const attach = (files: readonly File[]) => {
    if (files.length === 0) return;
    const kept = acceptedFiles(files);
    if (kept.length === 0) {
      showToast(t("chat.only_image_and_video_attachments_are"), "error");
      return;
    }
    setAttaching(kept.map((file) => ({ file, kind: kindOf(file) ?? "image", options: defaultOptions(kindOf(file) ?? "image", prefs.defaultExpiringPhotos) })));
  };
  const sendPicked = (input: Parameters<typeof thread.sendInput>[0]) => {
    const localId = `local:${Date.now()}:0:${Math.floor(Math.random() * 1e9)}`;
    void thread.sendInput(input, localId, replying?.id ?? null).then(
      (m) => m && thread.local.settle(localId, m),
      (e: unknown) => showToast(errorText(e, t("chat.errors.send_failed")), "error"),
    );
    setReplying(null);
  };

  const nick = useNicknames(useMemo(() => row.participants.map((p) => String(p.profileId)).filter((id) => id !== me), [row.participants, me]));
  const participantNames = useMemo(() => {
    const out: Record<string, string> = {};
    for (const p of row.participants) out[String(p.profileId)] = nick.nicknames[String(p.profileId)] ?? (p.displayName || String(p.profileId));
    return out;
  }, [row.participants, nick.nicknames]);
  // Only a group names its senders one by one.
  const senderIds = useMemo(() => (group ? thread.messages.map((m) => m.senderId) : noSenders), [group, thread.messages]);
  const names = useSameNames(useGroupSenderNames(group ? row.id.slice("group:".length) : null, senderIds, me, participantNames, nick.nicknames));
  const partnerName = (() => {
    const p = row.participants.find((x) => String(x.profileId) === partner);
    return row.name || p?.displayName || "";
  })();
  const nickname = !group && partner ? (nick.nicknames[partner] ?? null) : null;
  const title = nickname ?? displayNameOr(t("common.unknown_display_name"), row.name, partnerName);
  const seen = partner ? nick.seen[partner] : undefined;
  // The partner's current name is remembered under the nickname; a change shows in the header.
  useEffect(() => {
    if (!nickname || !partner || partnerName === "" || !insideShell()) return;
    void contactStatusDb().setSeenName(partner, partnerName).catch(() => {});
  }, [nickname, partner, partnerName]);

  // Typing goes out 300 ms after the text starts, never while editing or with receipts hidden.
  const incognito = useStore(localPrivacy, (p) => p.incognito);
  const sendsTyping = thread.receiptsOn && !archived && !incognito && !provisional;
  useEffect(() => {
    const want = draft.trim() !== "" && !editing && sendsTyping;
    if (want === typingSent.current) return;
    if (!want) {
      typingSent.current = false;
      void api.sendTypingStatus(row.id, false);
      return;
    }
    const timer = setTimeout(() => {
      typingSent.current = true;
      void api.sendTypingStatus(row.id, true);
    }, typingDelayMs);
    return () => clearTimeout(timer);
  }, [draft, editing, sendsTyping, api, row.id]);

  // What the pane shows is searchable from the inbox for the rest of the page's life.
  // Only the span that changed since the last list is handed over: a long thread looked
  // up each of its messages for every send, echo and incoming message.
  const indexed = useMemo(() => ({ t, last: { list: noMessages } }), [t]);
  useEffect(() => {
    const fresh = changedSpan(indexed.last.list, thread.messages);
    indexed.last.list = thread.messages;
    if (fresh.length === 0) return;
    indexMessages(fresh, { album: indexed.t("chat.shared_an_album"), image: indexed.t("chat.shared_an_image") });
  }, [thread.messages, indexed]);

  // The search's matches in this conversation, oldest first; the newest is current at first.
  const query = search.trim();
  const matchIds = useMemo(() => {
    if (query.length < minQueryLength) return [];
    const shown = new Set(thread.messages.map((m) => m.id));
    return searchPage(query, 80, row.id)
      .filter((h) => shown.has(h.messageId))
      .sort((a, b) => a.sentAt - b.sentAt)
      .map((h) => h.messageId);
  }, [query, row.id, thread.messages]);
  const [picked, setPicked] = useState<{ query: string; id: string } | null>(null);
  const currentMatch = picked && picked.query === query && matchIds.includes(picked.id) ? picked.id : (matchIds.at(-1) ?? null);
  const matchIndex = currentMatch ? matchIds.indexOf(currentMatch) : -1;
  const matchKey = useMemo(() => {
    const m = currentMatch === null ? undefined : thread.messages.find((x) => x.id === currentMatch);
    return m ? messageKey(m) : null;
  }, [currentMatch, thread.messages]);
  const stepMatch = (by: number) => {
    const next = matchIds[matchIndex + by];
    if (next) setPicked({ query, id: next });
  };

  // Day headers are worked out against the time the pane opened.
  const [now] = useState(() => Date.now());
  const known = useMemo(() => new WeakMap<ThreadMessage, KnownItem>(), []);
  const labelOf = useCallback(
    (at: number) => dayLabel(at, now, i18n.language, { today: t("chat.today"), yesterday: t("chat.yesterday") }),
    [now, i18n.language, t],
  );
  // The last layout, for the next one to start from; other labels start afresh.
  const laidOut = useMemo(() => ({ labelOf, last: null as Layout | null }), [labelOf]);
  const items = useMemo(() => {
    laidOut.last = layOut(thread.messages, known, laidOut.labelOf, laidOut.last);
    return laidOut.last.items;
  }, [thread.messages, known, laidOut]);

  const texts = useMemo(() => rowTexts(t), [t]);

  const openLink = useCallback((url: string) => {
    if (localStorage.getItem(skipLinkConfirmKey) === "true") void openExternal(url);
    else setLink(url);
  }, [setLink]);

  const handlers: Required<Omit<BubbleActions, "openLink">> = {
    reply: (m) => {
      if (status !== "connected") {
        showToast(t("chat.replies_need_a_live_connection_reconnecting"), "info");
        return;
      }
      setEditing(null);
      setReplying(m);
      input.current?.focus();
    },
    edit: (m) => {
      setReplying(null);
      setEditing({ message: m, saved: editing ? editing.saved : draft });
      setDraft(typeof m.body?.text === "string" ? m.body.text : "");
      input.current?.focus();
    },
    copy: (m) => {
      const text =
        m.type === "Location" ? `${String(m.body?.lat)}, ${String(m.body?.lon)}` : typeof m.body?.text === "string" ? m.body.text : "";
      void navigator.clipboard
        .writeText(text)
        .then(() => showToast(t("chat.copied_to_clipboard"), "success"))
        .catch(() => {});
    },
    unsend: (m) => void thread.unsend(m),
    deleteForMe: (m) => void thread.deleteForMe(m),
    react: (m) => void thread.react(m),
    retry: (m) => (media.canRetry(m) ? void media.retry(m) : thread.retry(m)),
    openAlbum: (m) => void albumViewer.open(m),
    openImage: (m) => setPicture(m.id),
    openViewLimited: (m) =>
      void thread.openViewLimited(m).then((media) => {
        if (media) setViewing(media);
      }),
    addForbiddenKeyword: (m) => setBanning(typeof m.body?.text === "string" ? m.body.text : null),
    addToSavedPhrases: (m) => {
      const text = typeof m.body?.text === "string" ? m.body.text : "";
      addToSavedPhrases(me, api, text).then(
        (added) => showToast(t(added ? "settings_saved_phrases.added" : "settings_saved_phrases.already_saved"), added ? "success" : "info"),
        (e: unknown) => showToast(errorText(e, t("settings_saved_phrases.save_failed")), "error"),
      );
    },
    translate: (m) => translations.translate(m),
  };
  // The bubbles' actions stay the same objects from render to render: memoised rows are
  // drawn again only when their message or what they show of the pane changes, never for
  // a keystroke in the composer or another row's echo.
  const latest = useRef(handlers);
  useLayoutEffect(() => {
    latest.current = handlers;
  });
  const actions = useMemo<BubbleActions>(
    () => ({
      reply: (m) => latest.current.reply(m),
      edit: (m) => latest.current.edit(m),
      copy: (m) => latest.current.copy(m),
      unsend: (m) => latest.current.unsend(m),
      deleteForMe: (m) => latest.current.deleteForMe(m),
      react: (m) => latest.current.react(m),
      retry: (m) => latest.current.retry(m),
      openLink,
      openAlbum: (m) => latest.current.openAlbum(m),
      openImage: (m) => latest.current.openImage(m),
      openViewLimited: (m) => latest.current.openViewLimited(m),
      addForbiddenKeyword: (m) => latest.current.addForbiddenKeyword(m),
      addToSavedPhrases: (m) => latest.current.addToSavedPhrases(m),
    }),
    [openLink],
  );
  const translatableActions = useMemo<BubbleActions>(() => ({ ...actions, translate: (m) => latest.current.translate(m) }), [actions]);

  const insertPhrase = (text: string) => {
    setDraft((d) => (d.trim() === "" ? text : `${d.replace(/\s+$/, "")} ${text}`));
    input.current?.focus();
  };
  const sendPhrase = (text: string) => {
    if (slow.waitMs > 0) return;
    void thread.sendText(text, replying).then((sent) => {
      if (sent) setReplying(null);
    });
  };

  const leaveEditing = () => {
    if (!editing) return;
    setDraft(editing.saved);
    setEditing(null);
  };

  const runSlash = async (plan: SlashPlan) => {
    try {
      switch (plan.kind) {
        case "error":
          showToast(t(plan.key), "error");
          return;
        case "chat":
          void navigate(`/chat/${encodeURIComponent(plan.conversationId)}`);
          return;
        case "profile":
          if (plan.name === "open") void navigate(`/profile/${plan.profileId}`);
          else if (plan.name === "block") {
            await safety.blockProfile(plan.profileId);
            showToast(t("profile_details.block_success"), "success");
          } else if (plan.name === "unblock") await safety.unblockProfile(plan.profileId);
          else if (plan.name === "clear") {
            await safety.blockProfile(plan.profileId);
            await safety.unblockProfile(plan.profileId);
          } else {
            const favourite = plan.profileId === partner ? row.favorite : false;
            await (favourite ? api.removeFavorite(plan.profileId) : api.addFavorite(plan.profileId));
            if (plan.profileId === partner) onRowChange?.(row.id, { favorite: !favourite });
            showToast(t(favourite ? "favorites.removed" : "favorites.added"), "success");
          }
          return;
        case "conversation":
          if (plan.name === "id") {
            const id = plan.partner ?? plan.conversationId;
            showToast(t("chat.slash_commands.id.result", { id }), "info");
            void navigator.clipboard.writeText(id).catch(() => {});
          } else if (plan.name === "mute") {
            await (row.muted ? api.unmuteConversation(row.id) : api.muteConversation(row.id));
            onRowChange?.(row.id, { muted: !row.muted });
            showToast(t(row.muted ? "chat.chat_unmuted" : "chat.chat_muted"), "success");
          } else {
            await (row.pinned ? api.unpinConversation(row.id) : api.pinConversation(row.id));
            onRowChange?.(row.id, { pinned: !row.pinned });
            showToast(t(row.pinned ? "chat.chat_unpinned" : "chat.chat_pinned"), "success");
          }
      }
    } catch (e) {
      showToast(errorText(e, t("chat.errors.send_failed")), "error");
    }
  };

  const submit = async () => {
    const slash = editing ? null : parseSlash(draft);
    if (slash) {
      setDraft("");
      await runSlash(planSlash(slash, { conversationId: row.id, partner: group ? null : partner }));
      return;
    }
    if (editing) {
      const m = editing.message;
      const next = draft;
      leaveEditing();
      await thread.edit(m, next);
      return;
    }
    if (slow.waitMs > 0) return;
    // Cleared with the message's placeholder in one drawing of the pane, and given back if
    // it was not sent: cleared after it, a long thread was drawn twice for each send.
    const text = draft;
    const reply = replying;
    setDraft("");
    setReplying(null);
    const sent = await thread.sendText(text, reply);
    if (!sent) {
      setDraft((now) => (now === "" ? text : now));
      setReplying((now) => now ?? reply);
    }
  };

  const onKeyDown = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    if (e.key === "Enter" && !e.shiftKey && prefs.enterToSend) {
      e.preventDefault();
      void submit();
    } else if (e.key === "Escape") {
      if (editing) leaveEditing();
      else setReplying(null);
    } else if (e.key === "ArrowUp" && draft === "" && !editing) {
      const last = [...thread.messages].reverse().find((m) => canEdit(m, me, editFlag));
      if (last) {
        e.preventDefault();
        actions.edit(last);
      }
    }
  };

  const { receiptsOn, trackReceiptWrite, showReceiptToggle } = thread;
  const toggleReceipts = useCallback(() => {
    let db;
    try {
      db = profileDb();
    } catch {
      return;
    }
    // Back to the account's choice removes the conversation's own setting.
    const hide = receiptsOn;
    trackReceiptWrite(
      changeConversationReceipts(
        {
          db,
          updateMySettings: (patch) => service.updateMySettings(patch),
          setConversationReadReceipts: (id, value) => api.setConversationReadReceipts(id, value),
        },
        rowId,
        hide === localPrivacy.get().hideReadReceipts ? null : hide,
      ),
    );
  }, [receiptsOn, trackReceiptWrite, service, api, rowId]);

  const typingNames = thread.typing.map((x) => names[x.profileId] ?? x.profileId);
  const typingLine =
    typingNames.length === 0
      ? null
      : typingNames.length === 1
        ? t("chat.name_is_typing", { name: typingNames[0] })
        : typingNames.length === 2
          ? t("chat.first_and_second_are_typing", { first: typingNames[0], second: typingNames[1] })
          : t("chat.thread.typing_more", { first: typingNames[0], second: typingNames[1], count: typingNames.length - 2 });

  // What the partner asks of a first message decides whether an empty chat can be written in.
  const official = !group && row.participants.some((p) => String(p.profileId) === partner && (p as { official?: unknown }).official === true);
  const emptyDirect = !group && !archived && !official && Boolean(partner) && !thread.loading && thread.messages.every((m) => isPlaceholder(m.id));
  const partnerProfile = useQuery({ ...profileQueries.detail(service, partner ?? ""), enabled: emptyDirect });
  const requirement = (partnerProfile.data as { viewer?: { chatRequirement?: unknown } } | undefined)?.viewer?.chatRequirement;
  const composer = composerState({
    archived,
    group,
    officialPartner: official,
    messages: thread.messages,
    loading: thread.loading,
    requirement: emptyDirect ? requirement : null,
  });

  const drawerUsable = !provisional && !thread.loading && composer.kind === "compose" && thread.messages.some((m) => !isPlaceholder(m.id));
  usePrefetchedDrawer(api, drawerUsable ? row.id : null);

  const suggestions = useMemo(() => (editing ? [] : slashSuggestions(draft)), [editing, draft]);
  const myNewest = useMemo(() => {
    for (let i = thread.messages.length - 1; i >= 0; i--) {
      const m = thread.messages[i];
      if (m.senderId === me && !isPlaceholder(m.id)) return m;
    }
    return undefined;
  }, [thread.messages, me]);

  // The composer's handlers as the latest render made them, for a composer drawn again
  // only when what it shows changes: each send's echo and each incoming message draws the
  // pane, and the composer's buttons, icons and labels were made again every time.
  const composing = useRef({ submit, onKeyDown, leaveEditing, attach, insertPhrase, sendPhrase });
  useLayoutEffect(() => {
    composing.current = { submit, onKeyDown, leaveEditing, attach, insertPhrase, sendPhrase };
  });
  const composerActions = useMemo(
    () => ({
      submit: () => void composing.current.submit(),
      keyDown: (e: KeyboardEvent<HTMLTextAreaElement>) => composing.current.onKeyDown(e),
      leaveEditing: () => composing.current.leaveEditing(),
      attach: (files: readonly File[]) => composing.current.attach(files),
      insertPhrase: (text: string) => composing.current.insertPhrase(text),
      sendPhrase: (text: string) => composing.current.sendPhrase(text),
    }),
    [],
  );
  const hasMessages = thread.messages.length > 0;
  const { state: voiceState, elapsedMs: voiceElapsedMs, start: startVoice, cancel: cancelVoice, send: sendVoice } = voice;
  const { waitMs: slowWaitMs, placeholder: slowPlaceholder } = slow;
  const phraseGesture = prefs.savedPhraseSendGesture;
  // What does not follow the text, made apart from it: every keystroke and every send's
  // clearing of the text draws the composer, and its buttons' icons and the saved phrases
  // were made again each time.
  const phraseBar = useMemo(
    () => <PhraseBar me={me} api={api} gesture={phraseGesture} onInsert={composerActions.insertPhrase} onSend={composerActions.sendPhrase} />,
    [me, api, phraseGesture, composerActions],
  );
  const mediaButtons = useMemo(
    () => (
      <div className="thread-media-buttons">
        <IconButton label={t("chat.media_side.attach")} icon={<Paperclip />} onClick={() => fileInput.current?.click()} />
        <IconButton label={t("chat.take_photo")} icon={<Camera />} onClick={() => setShooting(true)} />
        <IconButton
          label={t("chat.drawer")}
          icon={<Archive />}
          onClick={() => (!hasMessages ? showToast(t("chat.send_a_message_first_to_use"), "info") : panel.set("drawer"))}
        />
        <IconButton label={t("chat.gifs_stickers")} icon={<Smile />} onClick={() => panel.set("gifs")} />
        <IconButton label={t("chat.share_location")} icon={<MapPin />} onClick={() => setSharingPlace(true)} />
        <IconButton
          label={t("chat.record_audio")}
          icon={<Mic />}
          disabled={voiceState !== "idle" || slowWaitMs > 0}
          onClick={() => void startVoice()}
        />
        <input
          ref={fileInput}
          type="file"
          accept="image/*,video/*"
          multiple
          hidden
          aria-label={t("chat.media_side.choose_files")}
          onChange={(e) => {
            composerActions.attach(Array.from(e.target.files ?? []));
            e.target.value = "";
          }}
        />
      </div>
    ),
    [t, hasMessages, panel, voiceState, slowWaitMs, startVoice, composerActions],
  );
  const composeForm = useMemo(
    () => (
      <form
        className="thread-composer"
        onSubmit={(e) => {
          e.preventDefault();
          composerActions.submit();
        }}
      >
        {(replying || editing) && (
          <div className="thread-composer-context">
            {replying ? <Reply size={14} aria-hidden /> : <Pencil size={14} aria-hidden />}
            <span className="thread-composer-context-text">
              {replying
                ? replying.senderId === me
                  ? t("chat.replying_to_myself")
                  : t("chat.thread.replying_to_name", { name: names[replying.senderId] ?? replying.senderId })
                : t("chat.thread.editing")}
            </span>
            <IconButton
              size="sm"
              label={replying ? t("chat.thread.cancel_reply") : t("chat.thread.cancel_edit")}
              icon={<X />}
              onClick={() => (replying ? setReplying(null) : composerActions.leaveEditing())}
            />
          </div>
        )}
        {suggestions.length > 0 && (
          <ul className="thread-slash" aria-label={t("chat.slash_commands.label")}>
            {suggestions.map((c) => (
              <li key={c.name}>
                <button type="button" className="thread-slash-item" onClick={() => setDraft(`/${c.name} `)}>
                  <strong>{`/${c.name}`}</strong>
                  <span>{t(`chat.slash_commands.${c.name}.description`)}</span>
                </button>
              </li>
            ))}
          </ul>
        )}
        {!editing && phraseBar}
        <div className="thread-composer-row">
          {mediaButtons}
          {voiceState === "recording" ? (
            <VoiceRecorderBar
              elapsedMs={voiceElapsedMs}
              onCancel={cancelVoice}
              onSend={() => {
                void sendVoice(replying);
                setReplying(null);
              }}
            />
          ) : (
            <>
              <textarea
                ref={input}
                className="k-input k-textarea thread-input"
                aria-label={t("chat.thread.message_label")}
                placeholder={slowPlaceholder ?? t("chat.reply_2")}
                rows={1}
                value={draft}
                onChange={(e) => setDraft(e.target.value)}
                onKeyDown={composerActions.keyDown}
                onPaste={(e) => {
                  const files = Array.from(e.clipboardData.files);
                  if (files.length === 0) return;
                  e.preventDefault();
                  composerActions.attach(files);
                }}
              />
              <Button
                type="submit"
                variant="primary"
                disabled={!editing && slowWaitMs > 0}
                aria-label={editing ? t("chat.thread.save_edit") : t("chat.send")}
              >
                <Send size={16} aria-hidden />
                {editing ? t("chat.thread.save_edit") : t("chat.send")}
              </Button>
            </>
          )}
        </div>
      </form>
    ),
    [
      replying,
      editing,
      me,
      names,
      t,
      suggestions,
      phraseBar,
      mediaButtons,
      voiceState,
      voiceElapsedMs,
      cancelVoice,
      sendVoice,
      slowWaitMs,
      slowPlaceholder,
      draft,
      composerActions,
    ],
  );

  // Drawn again only when what they show changes: each send, echo and incoming message
  // draws the pane, and the header's buttons, icons and labels and the link question were
  // made again every time.
  const photoRequirement = composer.kind === "photo" ? composer.requirement : null;
  const sharesAlbums = !archived && target !== null;
  const { available: translationsAvailable, autoOn: autoTranslating, toggleAuto: toggleAutoTranslate } = translations;
  const header = useMemo(
    () => (
      <header className="thread-header">
        {onBack && <IconButton size="sm" label={t("chat.thread.back")} icon={<ArrowLeft />} onClick={onBack} />}
        <Avatar name={title} size="sm" decorative />
        <div className="thread-title-block">
          <h2 className="thread-title">{title}</h2>
          {photoRequirement && (
            <span className="thread-subtitle">
              {t(photoRequirement === "face" ? "chat.photo_required.short_face" : "chat.photo_required.short_photo")}
            </span>
          )}
          {nickname && (
            <span className="thread-subtitle">
              {seen?.previousName && seen.previousName !== seen.name
                ? t("chat.nicknames.real_name_changed", { previous: seen.previousName, name: seen.name })
                : t("chat.profile_name_name", { name: partnerName })}
            </span>
          )}
        </div>
        {!group && !archived && partner && <StartCallButton partner={{ profileId: partner, displayName: title }} />}
        {showReceiptToggle && !group && !archived && !provisional && (
          <Button size="sm" variant="ghost" aria-pressed={receiptsOn} onClick={toggleReceipts}>
            {`${t("chat.read_receipts")}: ${receiptsOn ? t("chat.on") : t("chat.off")}`}
          </Button>
        )}
        {sharesAlbums && (
          <IconButton label={t("settings_albums.share_album")} icon={<Images />} onClick={() => setSharingAlbum(true)} />
        )}
        {translationsAvailable && (
          <Button size="sm" variant="ghost" aria-pressed={autoTranslating} onClick={toggleAutoTranslate}>
            {`${t("auto_translate.auto_translate")}: ${autoTranslating ? t("chat.on") : t("chat.off")}`}
          </Button>
        )}
        <IconButton label={t("photo_viewer.media")} icon={<LayoutGrid />} onClick={() => setMediaSheet(true)} />
        {group && <IconButton label={t("group_chat.group_info")} icon={<Info />} onClick={() => setGroupInfo(true)} />}
        {!group && partner && <IconButton label={t("sexualHealth.log_encounter")} icon={<HeartPulse />} onClick={() => setLoggingEncounter(true)} />}
      </header>
    ),
    [
      title,
      photoRequirement,
      nickname,
      seen,
      partnerName,
      group,
      archived,
      partner,
      showReceiptToggle,
      provisional,
      onBack,
      receiptsOn,
      toggleReceipts,
      sharesAlbums,
      translationsAvailable,
      autoTranslating,
      toggleAutoTranslate,
      t,
    ],
  );
  const linkQuestion = useMemo(
    () => (
      <ConfirmDialog
        open={link !== null}
        onOpenChange={(o) => !o && setLink(null)}
        title={t("chat.open_link")}
        description={t("chat.youre_about_to_open_this_link", { url: link ?? "" })}
        confirmLabel={t("chat.open")}
        cancelLabel={t("chat.cancel")}
        onConfirm={() => {
          if (link) void openExternal(link);
          setLink(null);
        }}
      />
    ),
    [link, t],
  );

  return (
    <section
      ref={pane}
      className="thread-pane"
      aria-label={title}
      data-conversation={row.id}
      data-dropping={dropping || undefined}
      onDragOver={(e) => {
        if (archived || !e.dataTransfer.types.includes("Files")) return;
        e.preventDefault();
        setDropping(true);
      }}
      onDragLeave={(e) => {
        if (!e.currentTarget.contains(e.relatedTarget as Node | null)) setDropping(false);
      }}
      onDrop={(e) => {
        if (archived) return;
        e.preventDefault();
        setDropping(false);
        attach(Array.from(e.dataTransfer.files));
      }}
    >
      {dropping && <div className="thread-drop">{t("chat.drop_to_attach")}</div>}
      {header}
      {matchIds.length > 0 && (
        <div className="thread-search-bar" role="group" aria-label={t("chat_search.label")}>
          <span role="status">{t("chat_search.match_position", { index: matchIndex + 1, total: matchIds.length })}</span>
          <IconButton size="sm" label={t("chat_search.previous_match")} icon={<ChevronUp />} disabled={matchIndex <= 0} onClick={() => stepMatch(-1)} />
          <IconButton
            size="sm"
            label={t("chat_search.next_match")}
            icon={<ChevronDown />}
            disabled={matchIndex >= matchIds.length - 1}
            onClick={() => stepMatch(1)}
          />
        </div>
      )}
      <div className="thread-body">
        {thread.error && thread.messages.length === 0 ? (
          <ErrorState title={t("chat.errors.load_messages")} description={thread.error} onRetry={() => void thread.reload()} />
        ) : thread.loading && thread.messages.length === 0 ? (
          <div className="thread-skeletons" aria-busy="true">
            {[60, 40, 70, 35].map((w, i) => (
              <Skeleton key={i} width={`${w}%`} height={36} className={i % 2 ? "mine" : undefined} />
            ))}
          </div>
        ) : thread.messages.length === 0 ? (
          <EmptyState title={t("chat.no_messages_yet")} />
        ) : (
          <ThreadList
            items={items}
            getKey={itemKey}
            estimateSize={estimatedHeight}
            className="thread-list"
            aria-label={t("chat.thread.messages")}
            onNearTop={() => void thread.loadOlder()}
            scrollToKey={matchKey}
            renderItem={(item) => {
              if (item.kind === "day") return <div className="thread-day">{item.label}</div>;
              const m = item.message;
              const translation = translations.translationOf(m);
              return (
                <ThreadRow
                  message={m}
                  me={me}
                  names={names}
                  editFlag={editFlag}
                  archived={archived}
                  actions={translations.canTranslate(m) ? translatableActions : actions}
                  locale={i18n.language}
                  composing={composer.kind === "compose"}
                  swipe={prefs.swipeToReplyDirection}
                  match={matchIds.includes(m.id) ? (m.id === currentMatch ? "current" : "other") : undefined}
                  translating={translation?.busy ?? false}
                  translated={translation && !translation.busy ? translation.text : undefined}
                  t={t}
                  texts={texts}
                />
              );
            }}
            footer={
              myNewest && thread.partnerReadAt !== null && thread.partnerReadAt >= myNewest.sentAt && !group ? (
                <div className="thread-receipt">
                  {t("chat.read_time", {
                    time: formatDateTime(thread.partnerReadAt, i18n.language, { hour: "2-digit", minute: "2-digit" }),
                  })}
                </div>
              ) : null
            }
          />
        )}
      </div>
      <div className="thread-typing" aria-live="polite">
        {typingLine && (
          <span className="thread-typing-faces" aria-hidden>
            {typingNames.slice(0, 3).map((name, i) => (
              <Avatar key={`${name}-${i}`} name={name} size="xs" decorative />
            ))}
          </span>
        )}
        {typingLine && <span>{typingLine}</span>}
      </div>
      {composer.kind === "archived" ? (
        <ArchivedNotice />
      ) : composer.kind === "official" ? (
        <OfficialNotice />
      ) : composer.kind === "photo" ? (
        <PhotoRequiredNotice
          requirement={composer.requirement}
          name={title}
          onFiles={attach}
          onDrawer={() => panel.set("drawer")}
          onProfilePhoto={() => void navigate("/settings/profile-editor")}
        />
      ) : (
        composeForm
      )}
      {viewing && <ViewLimitedViewer media={viewing} onClose={closeViewer} />}
      {sharingPlace && (
        <ShareLocationDialog me={me} onClose={closePlace} onShare={(p) => sendPicked({ kind: "Location", lat: p.lat, lon: p.lon, source: p.source })} />
      )}
      {mediaSheet && (
        <MediaSheet
          api={api}
          conversationId={row.id}
          me={me}
          partner={group ? null : partner}
          partnerName={title}
          onOpenAlbum={(albumId) => partner && void albumViewer.open({ id: "", senderId: partner, body: { albumId, ownerProfileId: partner } })}
          onClose={() => setMediaSheet(false)}
        />
      )}
      {picture && <ThreadPictures messages={thread.messages} start={picture} title={title} me={me} onClose={() => setPicture(null)} />}
      <AddKeywordDialog profileId={me} text={banning ?? ""} source="message" open={banning !== null} onOpenChange={closeBanning} />
      {albumViewer.view}
      {sharingAlbum && (
        <ShareAlbumDialog
          api={albumsApi}
          open={sharingAlbum}
          onOpenChange={setSharingAlbum}
          target={target}
          held={slow.waitMs > 0}
          onShared={() => {
            slow.sent();
            void thread.reload();
          }}
          onRefused={slow.refused}
        />
      )}
      {group && groupInfo && (
        <GroupInfoSheet
          api={groupsApi}
          groupId={row.id.slice("group:".length)}
          me={me}
          open={groupInfo}
          onOpenChange={setGroupInfo}
          onLeft={() => onRowChange?.(row.id, { archivedReason: "group_removed" })}
        />
      )}
      {shooting && (
        <CameraDialog
          onCancel={() => setShooting(false)}
          onTaken={(file) => {
            setShooting(false);
            // A photo of the in-app camera starts with the watermark on.
            setAttaching([{ file, kind: "image", fromCamera: true, options: { ...defaultOptions("image", prefs.defaultExpiringPhotos), takenInApp: true } }]);
          }}
        />
      )}
      {attaching && (
        <AttachmentSheet
          queue={attaching}
          onCancel={() => setAttaching(null)}
          onSend={(queue) => {
            setAttaching(null);
            void media.sendFiles(queue, replying);
            setReplying(null);
          }}
        />
      )}
      <ComposerPanels
        panel={panel}
        api={api}
        thread={threadSide}
        replyTo={replying}
        onDrawerSent={() => setReplying(null)}
        send={sendPicked}
      />
      {loggingEncounter && partner && (
        <LogEncounterDialog
          person={{ profileId: partner, displayName: title, conversationId: row.id, imageHash: partnerPhoto(row, partner) }}
          onClose={() => setLoggingEncounter(false)}
        />
      )}
      {linkQuestion}
    </section>
  );
}, samePaneProps);

// The parts of the inbox's row the pane shows or acts on. The inbox hands over a new row
// for every message frame (its preview, unread count and time), and the pane, with the
// whole open thread under it, was drawn again for each one.
const usedRowFields = ["id", "name", "participants", "muted", "pinned", "favorite", "archivedReason"] as const satisfies readonly (keyof InboxRow)[];

export function samePaneProps(a: ThreadPaneProps, b: ThreadPaneProps): boolean {
  return (
    a.api === b.api &&
    a.me === b.me &&
    a.onRowChange === b.onRowChange &&
    a.search === b.search &&
    a.onBack === b.onBack &&
    a.onConversationCreated === b.onConversationCreated &&
    usedRowFields.every((field) => Object.is(a.row[field], b.row[field]))
  );
}

function partnerPhoto(row: InboxRow, partner: string): string | null {
  const hash = (row.participants.find((p) => String(p.profileId) === partner) as { primaryMediaHash?: unknown } | undefined)?.primaryMediaHash;
  return typeof hash === "string" && hash !== "" ? hash : null;
}

async function openExternal(url: string): Promise<void> {
  await callMethod("plugin:opener|open_url", { url }).catch((e: unknown) => console.warn("[chat] could not open the link:", e));
}
