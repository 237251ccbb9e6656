import type { TFunction } from "i18next";
import { memo } from "react";
import { MessageBubble, type BubbleActions } from "./MessageBubble";
import { SwipeToReply } from "./composer/SwipeToReply";
import type { SwipeDirection } from "./composer/composerState";
import { canReply, type EditFlag, type ThreadMessage } from "../../../domain/chat/messages";
import { previewKey } from "../../../domain/chat/inboxModel";
import { formatDateTime } from "../../../lib/dateFormat";
import { previewOf } from "../previews";

// What every row says the same way, worked out once per language: a scroll mounts rows
// by the screenful, and each translation lookup costs about as much as drawing a span.
export interface RowTexts {
  actions: string;
  // What a screen reader says of the message: its sender, its text (or the kind of media
  // it holds) and its time, then how to reply. Messages that named only their sender all
  // read alike.
  messageLabel(name: string | null, message: ThreadMessage, locale: string): string;
}

export function rowTexts(t: TFunction): RowTexts {
  const you = t("chat.thread.you");
  return {
    actions: t("chat.thread.message_actions"),
    messageLabel: (name, message, locale) => {
      const said = previewKey(previewOf(message));
      return t("chat.thread.message_press_r", {
        name: name ?? you,
        content: "text" in said ? said.text : t(said.key),
        time: formatDateTime(message.sentAt, locale, { hour: "2-digit", minute: "2-digit" }),
      });
    },
  };
}

export interface ThreadRowProps {
  message: ThreadMessage;
  me: string;
  names: Record<string, string>;
  editFlag: EditFlag;
  archived: boolean;
  // The same object from render to render (the pane keeps one with and one without
  // "Translate"), so a row that did not change is not drawn again.
  actions: BubbleActions;
  locale: string;
  // Whether the composer takes a reply now (a swipe or "R" starts one).
  composing: boolean;
  swipe: SwipeDirection;
  // Where the inbox's search matched this message.
  match?: "current" | "other";
  // The message's translation: on its way, or its text (null: already in the language);
  // neither when it has none.
  translating: boolean;
  translated?: string | null;
  // The pane's `t` and the texts made with it: the same until the language changes.
  t: TFunction;
  texts: RowTexts;
}

// One message in the open thread. Its props are plain values and stable objects: sending,
// an echo or a page of older messages changes a few rows, and only those are drawn again.
export const ThreadRow = memo(function ThreadRow({
  message,
  me,
  names,
  editFlag,
  archived,
  actions,
  locale,
  composing,
  swipe,
  match,
  translating,
  translated,
  t,
  texts,
}: ThreadRowProps) {
  const mine = message.senderId === me;
  const translation = translating ? { busy: true, text: null } : translated !== undefined ? { busy: false, text: translated } : null;
  return (
    <SwipeToReply
      direction={swipe}
      searchMatch={match}
      mine={mine}
      enabled={composing && canReply(message)}
      label={texts.messageLabel(mine ? null : (names[message.senderId] ?? message.senderId), message, locale)}
      onReply={() => actions.reply(message)}
    >
      <MessageBubble
        message={message}
        me={me}
        names={names}
        editFlag={editFlag}
        archived={archived}
        actions={actions}
        locale={locale}
        translation={translation}
        t={t}
        menuLabel={texts.actions}
      />
    </SwipeToReply>
  );
});
