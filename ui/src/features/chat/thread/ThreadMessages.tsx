import { useMemo, useState } from "react";
import { useTranslation } from "react-i18next";
import type { MessageTranslation } from "../../../domain/translation/useMessageTranslations";
import { Avatar, EmptyState, ErrorState, Skeleton, ThreadList, VisuallyHidden } from "../../../kit";
import { formatDateTime } from "../../../lib/dateFormat";
import type { SwipeDirection } from "./composer/composerState";
import type { BubbleActions } from "./MessageBubble";
import { isPlaceholder, type EditFlag, type ThreadMessage } from "../../../domain/chat/messages";
import { rowTexts, ThreadRow } from "./ThreadRow";
import { previewKey } from "../../../domain/chat/inboxModel";
import { previewOf } from "../previews";
import { estimatedHeight, itemKey, useThreadItems } from "./threadLayout";

export interface MessageListProps {
  messages: readonly ThreadMessage[];
  loading: boolean;
  error: string | null;
  me: string;
  group: boolean;
  names: Record<string, string>;
  editFlag: EditFlag;
  archived: boolean;
  // Whether the composer takes a reply now.
  composing: boolean;
  swipe: SwipeDirection;
  // When the partner last read the conversation: shown under my newest message it covers.
  partnerReadAt: number | null;
  // The search's matches and the one the list is brought to.
  matchIds: readonly string[];
  currentMatch: string | null;
  matchKey: string | null;
  // The same objects from render to render; the second offers "Translate".
  actions: BubbleActions;
  translatableActions: BubbleActions;
  canTranslate(m: ThreadMessage): boolean;
  translationOf(m: ThreadMessage): MessageTranslation | null;
  onRetry(): void;
  onNearTop(): void;
}

// The thread's messages, newest at the bottom, or what stands in for them while they load
// or when there are none.
export function MessageList(p: MessageListProps) {
  const { t, i18n } = useTranslation();
  const { messages, me, names, matchIds, currentMatch } = p;
  const items = useThreadItems(messages, t, i18n.language);
  const texts = useMemo(() => rowTexts(t), [t]);
  const myNewest = useMemo(() => {
    for (let i = messages.length - 1; i >= 0; i--) {
      const m = messages[i];
      if (m.senderId === me && !isPlaceholder(m.id)) return m;
    }
    return undefined;
  }, [messages, me]);

  if (p.error && messages.length === 0) return <ErrorState title={t("chat.errors.load_messages")} description={p.error} onRetry={p.onRetry} />;
  if (p.loading && messages.length === 0)
    return (
      <div className="thread-skeletons" aria-busy="true">
        {[60, 40, 70, 35].map((w, i) => (
          <Skeleton key={i} width={`${w}%`} height={36} className={i % 2 ? "mine" : undefined} />
        ))}
      </div>
    );
  if (messages.length === 0) return <EmptyState title={t("chat.no_messages_yet")} />;
  const readAt = p.partnerReadAt;
  return (
    <ThreadList
      items={items}
      getKey={itemKey}
      estimateSize={estimatedHeight}
      className="thread-list"
      aria-label={t("chat.thread.messages")}
      onNearTop={p.onNearTop}
      scrollToKey={p.matchKey}
      renderItem={(item) => {
        if (item.kind === "day") return <div className="thread-day">{item.label}</div>;
        const m = item.message;
        const translation = p.translationOf(m);
        return (
          <ThreadRow
            message={m}
            me={me}
            names={names}
            editFlag={p.editFlag}
            archived={p.archived}
            actions={p.canTranslate(m) ? p.translatableActions : p.actions}
            locale={i18n.language}
            composing={p.composing}
            swipe={p.swipe}
            match={matchIds.includes(m.id) ? (m.id === currentMatch ? "current" : "other") : undefined}
            translating={translation?.busy ?? false}
            translated={translation && !translation.busy ? translation.text : undefined}
            t={t}
            texts={texts}
          />
        );
      }}
      footer={
        myNewest && readAt !== null && readAt >= myNewest.sentAt && !p.group ? (
          <div className="thread-receipt">
            {t("chat.read_time", {
              time: formatDateTime(readAt, i18n.language, { hour: "2-digit", minute: "2-digit" }),
            })}
          </div>
        ) : null
      }
    />
  );
}

// Who is writing in the conversation now, by name.
export function TypingLine({ names }: { names: readonly string[] }) {
  const { t } = useTranslation();
  const line =
    names.length === 0
      ? null
      : names.length === 1
        ? t("chat.name_is_typing", { name: names[0] })
        : names.length === 2
          ? t("chat.first_and_second_are_typing", { first: names[0], second: names[1] })
          : t("chat.thread.typing_more", { first: names[0], second: names[1], count: names.length - 2 });
  return (
    <div className="thread-typing" aria-live="polite">
      {line && (
        <span className="thread-typing-faces" aria-hidden>
          {names.slice(0, 3).map((name, i) => (
            <Avatar key={`${name}-${i}`} name={name} size="xs" decorative />
          ))}
        </span>
      )}
      {line && <span>{line}</span>}
    </div>
  );
}

// The newest message from someone else that came while the conversation was open, or null.
// The messages shown when it opened, older pages put above and my own are not news.
export function arrivedMessage(messages: readonly ThreadMessage[], me: string, seenNewest: string | null): ThreadMessage | null {
  const from = seenNewest === null ? -1 : messages.findIndex((m) => m.id === seenNewest);
  if (seenNewest !== null && from < 0) return null;
  for (let i = messages.length - 1; i > from; i--) {
    const m = messages[i];
    if (m.senderId !== me && !isPlaceholder(m.id)) return m;
  }
  return null;
}

const newestId = (messages: readonly ThreadMessage[]) => {
  for (let i = messages.length - 1; i >= 0; i--) if (!isPlaceholder(messages[i].id)) return messages[i].id;
  return null;
};

// The thread's live region: a message that arrives in the open conversation is read out
// once, by its sender, text (or kind) and time, without the reader leaving the composer.
export function ArrivalLine({ messages, me, names, loading }: { messages: readonly ThreadMessage[]; me: string; names: Record<string, string>; loading: boolean }) {
  const { t, i18n } = useTranslation();
  const [seen, setSeen] = useState<{ newest: string | null } | null>(null);
  const [said, setSaid] = useState("");
  if (!loading) {
    const newest = newestId(messages);
    if (seen === null) setSeen({ newest });
    else if (newest !== seen.newest) {
      const arrived = arrivedMessage(messages, me, seen.newest);
      setSeen({ newest });
      if (arrived) {
        const content = previewKey(previewOf(arrived));
        setSaid(
          t("chat.thread.message_arrived", {
            name: names[arrived.senderId] ?? arrived.senderId,
            content: "text" in content ? content.text : t(content.key),
            time: formatDateTime(arrived.sentAt, i18n.language, { hour: "2-digit", minute: "2-digit" }),
          }),
        );
      }
    }
  }
  return (
    <VisuallyHidden role="status" aria-live="polite" data-live="arrivals">
      {said}
    </VisuallyHidden>
  );
}
