import { Archive, Camera, MapPin, Mic, Paperclip, Pencil, Smile, X } from "lucide-react";
import { memo, useMemo, useRef, type KeyboardEvent, type RefObject } from "react";
import { useTranslation } from "react-i18next";
import { Reply, Send } from "../../../kit/icons";
import { Button, IconButton, showToast } from "../../../kit";
import type { Store } from "../../../lib/store";
import type { ComposerPanel } from "../media/ComposerPanels";
import { PhraseBar, type PhraseApi, type PhraseGesture } from "../phrases/PhraseBar";
import type { VoiceState } from "./audio/useVoiceMessage";
import { VoiceRecorderBar } from "./audio/VoiceRecorderBar";
import type { ThreadMessage } from "../../../domain/chat/messages";
import { slashSuggestions } from "./slash";

// What the composer does, as the latest render of the pane made it: the same object for
// the pane's life, so the composer is drawn again only when what it shows changes.
export interface ComposerActions {
  submit(): void;
  keyDown(e: KeyboardEvent<HTMLTextAreaElement>): void;
  setDraft(text: string): void;
  leaveEditing(): void;
  cancelReply(): void;
  attach(files: readonly File[]): void;
  insertPhrase(text: string): void;
  sendPhrase(text: string): void;
}

export interface ComposeFormProps {
  me: string;
  api: PhraseApi;
  names: Record<string, string>;
  draft: string;
  replying: ThreadMessage | null;
  editing: boolean;
  hasMessages: boolean;
  phraseGesture: PhraseGesture;
  voiceState: VoiceState;
  voiceElapsedMs: number;
  // Slow mode: how long until I may write again, and what the text field says meanwhile.
  slowWaitMs: number;
  slowPlaceholder: string | null;
  panel: Store<ComposerPanel>;
  inputRef: RefObject<HTMLTextAreaElement | null>;
  actions: ComposerActions;
  onStartVoice(): Promise<void>;
  onCancelVoice(): void;
  onSendVoice(replyTo: ThreadMessage | null): Promise<unknown>;
  onCamera(): void;
  onPlace(): void;
}

// The saved phrases do not follow the text: every keystroke and every send's clearing of
// the text draws the composer, and the phrases were made again each time.
const Phrases = memo(PhraseBar);

// The text field with what it answers or edits, the slash commands it offers, and the
// buttons that attach, record and send.
export const ComposeForm = memo(function ComposeForm(p: ComposeFormProps) {
  const { t } = useTranslation();
  const { replying, editing, draft, actions } = p;
  const suggestions = useMemo(() => (editing ? [] : slashSuggestions(draft)), [editing, draft]);
  return (
    <form
      className="thread-composer"
      onSubmit={(e) => {
        e.preventDefault();
        actions.submit();
      }}
    >
      {(replying || editing) && (
        <div className="thread-composer-context">
          {replying ? <Reply size={14} aria-hidden /> : <Pencil size={14} aria-hidden />}
          <span className="thread-composer-context-text">
            {replying
              ? replying.senderId === p.me
                ? t("chat.replying_to_myself")
                : t("chat.thread.replying_to_name", { name: p.names[replying.senderId] ?? replying.senderId })
              : t("chat.thread.editing")}
          </span>
          <IconButton
            size="sm"
            label={replying ? t("chat.thread.cancel_reply") : t("chat.thread.cancel_edit")}
            icon={<X />}
            onClick={() => (replying ? actions.cancelReply() : actions.leaveEditing())}
          />
        </div>
      )}
      {suggestions.length > 0 && (
        <ul className="thread-slash" aria-label={t("chat.slash_commands.label")}>
          {suggestions.map((c) => (
            <li key={c.name}>
              <button type="button" className="thread-slash-item" onClick={() => actions.setDraft(`/${c.name} `)}>
                <strong>{`/${c.name}`}</strong>
                <span>{t(`chat.slash_commands.${c.name}.description`)}</span>
              </button>
            </li>
          ))}
        </ul>
      )}
      {!editing && <Phrases me={p.me} api={p.api} gesture={p.phraseGesture} onInsert={actions.insertPhrase} onSend={actions.sendPhrase} />}
      <div className="thread-composer-row">
        <MediaButtons
          hasMessages={p.hasMessages}
          voiceState={p.voiceState}
          slowWaitMs={p.slowWaitMs}
          panel={p.panel}
          onAttach={actions.attach}
          onStartVoice={p.onStartVoice}
          onCamera={p.onCamera}
          onPlace={p.onPlace}
        />
        {p.voiceState === "recording" ? (
          <VoiceRecorderBar
            elapsedMs={p.voiceElapsedMs}
            onCancel={p.onCancelVoice}
            onSend={() => {
              void p.onSendVoice(replying);
              actions.cancelReply();
            }}
          />
        ) : (
          <>
            <textarea
              ref={p.inputRef}
              className="k-input k-textarea thread-input"
              aria-label={t("chat.thread.message_label")}
              placeholder={p.slowPlaceholder ?? t("chat.reply_2")}
              rows={1}
              value={draft}
              onChange={(e) => actions.setDraft(e.target.value)}
              onKeyDown={actions.keyDown}
              onPaste={(e) => {
                const files = Array.from(e.clipboardData.files);
                if (files.length === 0) return;
                e.preventDefault();
                actions.attach(files);
              }}
            />
            <Button type="submit" variant="primary" disabled={!editing && p.slowWaitMs > 0} aria-label={editing ? t("chat.thread.save_edit") : t("chat.send")}>
              <Send size={16} aria-hidden />
              {editing ? t("chat.thread.save_edit") : t("chat.send")}
            </Button>
          </>
        )}
      </div>
    </form>
  );
});

interface MediaButtonsProps {
  hasMessages: boolean;
  voiceState: VoiceState;
  slowWaitMs: number;
  panel: Store<ComposerPanel>;
  onAttach(files: readonly File[]): void;
  onStartVoice(): Promise<void>;
  onCamera(): void;
  onPlace(): void;
}

// Made apart from the text: a keystroke leaves these buttons and their icons as they are.
const MediaButtons = memo(function MediaButtons({ hasMessages, voiceState, slowWaitMs, panel, onAttach, onStartVoice, onCamera, onPlace }: MediaButtonsProps) {
  const { t } = useTranslation();
  const fileInput = useRef<HTMLInputElement>(null);
  return (
    <div className="thread-media-buttons">
      <IconButton label={t("chat.media_side.attach")} icon={<Paperclip />} onClick={() => fileInput.current?.click()} />
      <IconButton label={t("chat.take_photo")} icon={<Camera />} onClick={onCamera} />
      <IconButton
        label={t("chat.drawer")}
        icon={<Archive />}
        onClick={() => (!hasMessages ? showToast(t("chat.send_a_message_first_to_use"), "info") : panel.set("drawer"))}
      />
      <IconButton label={t("chat.gifs_stickers")} icon={<Smile />} onClick={() => panel.set("gifs")} />
      <IconButton label={t("chat.share_location")} icon={<MapPin />} onClick={onPlace} />
      <IconButton label={t("chat.record_audio")} icon={<Mic />} disabled={voiceState !== "idle" || slowWaitMs > 0} onClick={() => void onStartVoice()} />
      <input
        ref={fileInput}
        type="file"
        accept="image/*,video/*"
        multiple
        hidden
        aria-label={t("chat.media_side.choose_files")}
        onChange={(e) => {
          onAttach(Array.from(e.target.files ?? []));
          e.target.value = "";
        }}
      />
    </div>
  );
});
