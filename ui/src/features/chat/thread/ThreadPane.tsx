import { memo, useCallback, useEffect, useMemo, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { useNavigate } from "react-router";
import { useQuery } from "@tanstack/react-query";
import { showToast, typingIn } from "../../../kit";
import { useStore } from "../../../lib/store";
import { pageServiceDeps } from "../../../net/domain";
import { errorText } from "../../../net/errors";
import { usePreferences } from "../../../prefs/PreferencesProvider";
import { localPrivacy } from "../../../domain/privacy/localPrivacy";
import { useDomainApi } from "../../../domain/useDomainApi";
import { makeSettingsApi } from "../../../domain/settings/api";
import { makeGroupsApi } from "../../../domain/groups/api";
import { GroupInfoSheet } from "../../../domain/groups/GroupInfoSheet";
import { useSlowMode } from "../../../domain/groups/useSlowMode";
import { makeAlbumsApi } from "../../../domain/albums/api";
import { useAlbumViewer } from "../../../domain/albums/AlbumViewer";
import { ShareAlbumDialog } from "../../../domain/albums/ShareAlbumDialog";
import { LogEncounterDialog } from "../../../domain/health/LogEncounter";
import { AddKeywordDialog } from "../../../domain/automation/AddKeywordDialog";
import { makeProfilesApi, profileQueries } from "../../../domain/profiles/api";
import { CameraDialog } from "../../../kit";
import { useMessageTranslations } from "../../../domain/translation/useMessageTranslations";
import type { ChatApi, MessageTarget } from "../../../domain/chat/api";
import { isGroupConversation, partnerOf, type InboxRow } from "../../../domain/chat/inboxModel";
import { isProvisional } from "../target";
import { AttachmentSheet } from "../media/AttachmentSheet";
import { usePrefetchedDrawer } from "../media/DrawerSheet";
import { ComposerPanels, useComposerPanel } from "../media/ComposerPanels";
import { useChatMedia } from "../../../domain/chat/media/useChatMedia";
import { ThreadPictures } from "../../../domain/chat/media/MediaViewer";
import { MediaSheet } from "../media/MediaSheet";
import { sendFromViewer } from "../../../domain/chat/media/viewerItems";
import { addToSavedPhrases } from "../phrases/PhraseBar";
import { useVoiceMessage } from "./audio/useVoiceMessage";
import { ShareLocationDialog } from "./location/ShareLocationDialog";
import { composerState } from "./composer/composerState";
import { ArchivedNotice, OfficialNotice, PhotoRequiredNotice } from "./composer/ComposerNotice";
import { useFitBelowHeader } from "./fitBelowHeader";
import { useAttachQueue, useFileDrop } from "./fileDrop";
import { LinkQuestion, useLinkOpening } from "./LinkQuestion";
import { isPlaceholder } from "../../../domain/chat/messages";
import { useConversationNames, useEditFlag, useReceiptsToggle, useSearchIndex } from "./paneState";
import { useMatchSelection } from "./selection";
import { ComposeForm } from "./ThreadComposer";
import { MatchBar, ThreadHeader } from "./ThreadHeader";
import { ArrivalLine, MessageList, TypingLine } from "./ThreadMessages";
import { useBubbleActions } from "./useBubbleActions";
import { useComposer } from "./useComposer";
import { useThread } from "./useThread";
import { ViewLimitedViewer, type OpenedMedia } from "./ViewLimitedViewer";
import "./thread.css";
import "./composer/composer.css";
import "../media/media.css";

// The open conversation beside the inbox list: its messages, newest at the bottom, and the
// composer that sends, replies and edits. This shell reads the hooks; the header, the list,
// the composer and the sheets it opens are drawn by parts that take plain props.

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
  const { t } = useTranslation();
  const navigate = useNavigate();
  const service = useDomainApi(makeProfilesApi, makeSettingsApi);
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
  const albumsApi = useMemo(() => makeAlbumsApi(pageServiceDeps), []);
  const thread = useThread({ api, me, conversationId: row.id, target, archived, sendGuard, onCreated: onConversationCreated });
  const albumViewer = useAlbumViewer(albumsApi, me, group ? null : partner, archived ? undefined : (input) => sendFromViewer(thread, input));

  // The sheets and dialogs the pane opens.
  const [groupInfo, setGroupInfo] = useState(false);
  const [sharingAlbum, setSharingAlbum] = useState(false);
  const [loggingEncounter, setLoggingEncounter] = useState(false);
  const [viewing, setViewing] = useState<OpenedMedia | null>(null);
  // The message text a person is trimming down to a forbidden keyword.
  const [banning, setBanning] = useState<string | null>(null);
  const [picture, setPicture] = useState<string | null>(null);
  const [mediaSheet, setMediaSheet] = useState(false);
  const [shooting, setShooting] = useState(false);
  const [sharingPlace, setSharingPlace] = useState(false);
  const closeViewer = useCallback(() => setViewing(null), []);
  const closeBanning = useCallback((open: boolean) => {
    if (!open) setBanning(null);
  }, []);
  const closePlace = useCallback(() => setSharingPlace(false), []);
  const openPlace = useCallback(() => setSharingPlace(true), []);
  const openCamera = useCallback(() => setShooting(true), []);
  const openAlbumSharing = useCallback(() => setSharingAlbum(true), []);
  const openMediaSheet = useCallback(() => setMediaSheet(true), []);
  const openGroupInfo = useCallback(() => setGroupInfo(true), []);
  const openEncounter = useCallback(() => setLoggingEncounter(true), []);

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
  const panel = useComposerPanel();
  const voice = useVoiceMessage(threadSide);
  const queue = useAttachQueue(prefs.defaultExpiringPhotos);
  const drop = useFileDrop(archived, queue.attach);

  const { names, partnerName, nickname, title, seen } = useConversationNames(row, me, group, partner, thread.messages, t);
  useSearchIndex(thread.messages, t);
  const selection = useMatchSelection(search, row.id, thread.messages);

  // Typing goes out only where receipts are shared and the conversation takes messages.
  const incognito = useStore(localPrivacy, (p) => p.incognito);
  const sendsTyping = thread.receiptsOn && !archived && !incognito && !provisional;
  const composer = useComposer({
    api,
    me,
    row,
    group,
    partner,
    thread,
    editFlag,
    sendsTyping,
    slowWaitMs: slow.waitMs,
    attach: queue.attach,
    onRowChange,
  });
  const { replying, setReplying } = composer;

  const { link, openLink, closeLink } = useLinkOpening();
  const { actions, translatableActions } = useBubbleActions(
    {
      reply: composer.startReply,
      edit: composer.startEdit,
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
    },
    openLink,
  );

  const { receiptsOn, trackReceiptWrite, showReceiptToggle } = thread;
  const toggleReceipts = useReceiptsToggle(receiptsOn, trackReceiptWrite, service, api, rowId);
  const typingNames = thread.typing.map((x) => names[x.profileId] ?? x.profileId);

  // What the partner asks of a first message decides whether an empty chat can be written in.
  const official = !group && row.participants.some((p) => String(p.profileId) === partner && (p as { official?: unknown }).official === true);
  const emptyDirect = !group && !archived && !official && Boolean(partner) && !thread.loading && thread.messages.every((m) => isPlaceholder(m.id));
  const partnerProfile = useQuery({ ...profileQueries.detail(service, partner ?? ""), enabled: emptyDirect });
  const requirement = (partnerProfile.data as { viewer?: { chatRequirement?: unknown } } | undefined)?.viewer?.chatRequirement;
  const composing = composerState({
    archived,
    group,
    officialPartner: official,
    messages: thread.messages,
    loading: thread.loading,
    requirement: emptyDirect ? requirement : null,
  });

  // An opened conversation gives its composer the focus once it can be written in: the
  // next thing a person does there is write, and the way back from the list was long.
  // Someone typing elsewhere (the inbox's search) keeps their field.
  const composerFocused = useRef(false);
  const composerInput = composer.input;
  useEffect(() => {
    if (composerFocused.current || composing.kind !== "compose" || thread.loading) return;
    const input = composerInput.current;
    if (!input) return;
    composerFocused.current = true;
    const active = document.activeElement;
    if (typingIn(active) && !pane.current?.contains(active)) return;
    input.focus({ preventScroll: true });
  });

  const drawerUsable = !provisional && !thread.loading && composing.kind === "compose" && thread.messages.some((m) => !isPlaceholder(m.id));
  usePrefetchedDrawer(api, drawerUsable ? row.id : null);

  return (
    <section ref={pane} className="thread-pane" aria-label={title} data-conversation={row.id} data-dropping={drop.dropping || undefined} {...drop.handlers}>
      {drop.dropping && <div className="thread-drop">{t("chat.drop_to_attach")}</div>}
      <ThreadHeader
        title={title}
        photoRequirement={composing.kind === "photo" ? composing.requirement : null}
        nickname={nickname}
        seen={seen}
        partnerName={partnerName}
        group={group}
        archived={archived}
        partner={partner}
        provisional={provisional}
        showReceiptToggle={showReceiptToggle}
        receiptsOn={receiptsOn}
        sharesAlbums={!archived && target !== null}
        translationsAvailable={translations.available}
        autoTranslating={translations.autoOn}
        onBack={onBack}
        onToggleReceipts={toggleReceipts}
        onToggleAutoTranslate={translations.toggleAuto}
        onShareAlbum={openAlbumSharing}
        onMedia={openMediaSheet}
        onGroupInfo={openGroupInfo}
        onLogEncounter={openEncounter}
      />
      {selection.matchIds.length > 0 && <MatchBar index={selection.matchIndex} total={selection.matchIds.length} onStep={selection.stepMatch} />}
      <div className="thread-body">
        <MessageList
          messages={thread.messages}
          loading={thread.loading}
          error={thread.error}
          me={me}
          group={group}
          names={names}
          editFlag={editFlag}
          archived={archived}
          composing={composing.kind === "compose"}
          swipe={prefs.swipeToReplyDirection}
          partnerReadAt={thread.partnerReadAt}
          matchIds={selection.matchIds}
          currentMatch={selection.currentMatch}
          matchKey={selection.matchKey}
          actions={actions}
          translatableActions={translatableActions}
          canTranslate={translations.canTranslate}
          translationOf={translations.translationOf}
          onRetry={() => void thread.reload()}
          onNearTop={() => void thread.loadOlder()}
        />
      </div>
      <TypingLine names={typingNames} />
      <ArrivalLine messages={thread.messages} me={me} names={names} loading={thread.loading} />
      {composing.kind === "archived" ? (
        <ArchivedNotice />
      ) : composing.kind === "official" ? (
        <OfficialNotice />
      ) : composing.kind === "photo" ? (
        <PhotoRequiredNotice
          requirement={composing.requirement}
          name={title}
          onFiles={queue.attach}
          onDrawer={() => panel.set("drawer")}
          onProfilePhoto={() => void navigate("/settings/profile-editor")}
        />
      ) : (
        <ComposeForm
          me={me}
          api={api}
          names={names}
          draft={composer.draft}
          replying={replying}
          editing={composer.editing}
          hasMessages={thread.messages.length > 0}
          phraseGesture={prefs.savedPhraseSendGesture}
          voiceState={voice.state}
          voiceElapsedMs={voice.elapsedMs}
          slowWaitMs={slow.waitMs}
          slowPlaceholder={slow.placeholder}
          panel={panel}
          inputRef={composer.input}
          actions={composer.actions}
          onStartVoice={voice.start}
          onCancelVoice={voice.cancel}
          onSendVoice={voice.send}
          onCamera={openCamera}
          onPlace={openPlace}
        />
      )}
      {viewing && <ViewLimitedViewer media={viewing} onClose={closeViewer} />}
      {sharingPlace && (
        <ShareLocationDialog
          me={me}
          onClose={closePlace}
          onShare={(p) => composer.sendPicked({ kind: "Location", lat: p.lat, lon: p.lon, source: p.source })}
        />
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
            queue.attachTaken(file);
          }}
        />
      )}
      {queue.attaching && (
        <AttachmentSheet
          queue={queue.attaching}
          onCancel={() => queue.setAttaching(null)}
          onSend={(files) => {
            queue.setAttaching(null);
            void media.sendFiles(files, replying);
            setReplying(null);
          }}
        />
      )}
      <ComposerPanels panel={panel} api={api} thread={threadSide} replyTo={replying} onDrawerSent={() => setReplying(null)} send={composer.sendPicked} />
      {loggingEncounter && partner && (
        <LogEncounterDialog
          person={{ profileId: partner, displayName: title, conversationId: row.id, imageHash: partnerPhoto(row, partner) }}
          onClose={() => setLoggingEncounter(false)}
        />
      )}
      <LinkQuestion link={link} onClose={closeLink} />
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
