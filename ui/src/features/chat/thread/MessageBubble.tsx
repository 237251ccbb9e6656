import clsx from "clsx";
import { Clock, Eye, Heart, Image as ImageIcon, Languages, Lock, Phone, Video } from "lucide-react";
import { Reply } from "../../../kit/icons";
import type { TFunction } from "i18next";
import { Fragment, useRef, type ReactNode } from "react";
import { formatDateTime } from "../../../lib/dateFormat";
import { ActionsMenu, Button, MenuItem, MenuSeparator, Picture, Spinner, usePointerWording } from "../../../kit";
import { AlbumItemThumb } from "../../../domain/albums/AlbumItemThumb";
import { AlbumTile } from "../../../domain/albums/AlbumTile";
import { albumItemSighting } from "../../../domain/albums/itemSightings";
import { VideoMessage } from "../media/VideoMessage";
import { groupEventLine } from "../../../domain/groups/names";
import { proxiedAddress } from "../../../media/addresses";
import { AudioMessage } from "./audio/AudioMessage";
import { LocationMessage } from "./location/LocationMessage";
import {
  canEdit,
  canReply,
  doubleClickMs,
  isPlaceholder,
  isSupportedKind,
  isViewLimited,
  linkParts,
  videoCallSummary,
  viewedByOther,
  viewsLeft,
  type EditFlag,
  type ThreadMessage,
} from "../../../domain/chat/messages";

// One message as the thread shows it, with its reply quote, reactions, state and actions.

export interface BubbleActions {
  reply(m: ThreadMessage): void;
  edit(m: ThreadMessage): void;
  copy(m: ThreadMessage): void;
  unsend(m: ThreadMessage): void;
  deleteForMe(m: ThreadMessage): void;
  react(m: ThreadMessage): void;
  retry(m: ThreadMessage): void;
  openLink(url: string): void;
  openViewLimited(m: ThreadMessage): void;
  openAlbum?(m: ThreadMessage): void;
  openImage?(m: ThreadMessage): void;
  // Offered on the other side's text messages.
  addForbiddenKeyword?(m: ThreadMessage): void;
  addToSavedPhrases?(m: ThreadMessage): void;
  // Offered while translation is available and the message has none yet.
  translate?(m: ThreadMessage): void;
}

export interface BubbleProps {
  message: ThreadMessage;
  me: string;
  names: Record<string, string>;
  editFlag: EditFlag;
  archived: boolean;
  actions: BubbleActions;
  locale: string;
  // Shown under the text: in progress, or the stored translation (none: already in the language).
  translation?: { busy: boolean; text: string | null } | null;
  // The pane's own: a thread mounts rows by the screenful while it scrolls, and each
  // component that asks i18next for its `t` on mount pays for a copy of the instance.
  t: TFunction;
  // The actions button's name, the same for every message.
  menuLabel: string;
}

const str = (v: unknown) => (typeof v === "string" ? v : "");

// Plain runs are bare text, not spans: most messages are one run, and a scroll draws them
// by the screenful.
function LinkedText({ text, onOpen }: { text: string; onOpen(url: string): void }) {
  return (
    <>
      {linkParts(text).map((part, i) =>
        "href" in part ? (
          <a
            key={i}
            href={part.href}
            className="thread-link"
            onClick={(e) => {
              e.preventDefault();
              e.stopPropagation();
              onOpen(part.href);
            }}
          >
            {part.text}
          </a>
        ) : (
          <Fragment key={i}>{part.text}</Fragment>
        ),
      )}
    </>
  );
}

function Tile({ icon, children }: { icon: ReactNode; children: ReactNode }) {
  return (
    <span className="thread-tile">
      <span className="thread-tile-icon" aria-hidden>
        {icon}
      </span>
      <span>{children}</span>
    </span>
  );
}

// Its own component, so that only the few tiles that show it watch the pointer, not every bubble.
function ViewHint({ t }: { t: TFunction }) {
  const pointer = usePointerWording();
  return <>{t("chat.tap_to_view", { context: pointer })}</>;
}

function MessageContent({
  m,
  mine,
  onOpen,
  onView,
  onAlbum,
  onImage,
  me,
  senderName,
  t,
}: {
  m: ThreadMessage;
  mine: boolean;
  me: string;
  senderName: string;
  t: TFunction;
  onOpen(url: string): void;
  onView(): void;
  onAlbum(): void;
  onImage?: () => void;
}) {
  const b = m.body ?? {};
  if (m.unsent) return <em className="thread-muted">{t("chat.this_message_was_unsent")}</em>;
  if (!isSupportedKind(m.type))
    return (
      <span className="thread-unsupported">
        <strong>{t("chat.unsupported_message")}</strong>
        <span>{t("chat.this_message_type_isnt_supported_in")}</span>
      </span>
    );
  if (isViewLimited(m)) {
    const left = viewsLeft(m);
    const icon = m.type === "ExpiringImage" ? <ImageIcon size={18} /> : <Video size={18} />;
    if (mine) return <Tile icon={icon}>{viewedByOther(m) ? t("chat.viewed") : t("chat.not_viewed_yet")}</Tile>;
    if (left === 0) return <Tile icon={<Lock size={18} />}>{t("chat.no_views_left")}</Tile>;
    return (
      <button
        type="button"
        className="thread-tap"
        onClick={(e) => {
          e.stopPropagation();
          onView();
        }}
      >
        <Tile icon={<Lock size={18} />}>
          <ViewHint t={t} />
          {left !== null && (
            <span className="thread-sub">{t(left === 1 ? "chat.count_view_left" : "chat.count_views_left", { count: left })}</span>
          )}
        </Tile>
      </button>
    );
  }
  switch (m.type) {
    case "Text":
      return <LinkedText text={str(b.text)} onOpen={onOpen} />;
    case "Image":
    case "Giphy":
    case "Sticker": {
      const url = str(b.url);
      if (m.type === "Image" && (!url || m._imageExpired)) return <Tile icon={<ImageIcon size={18} />}>{t("chat.expired")}</Tile>;
      if (url && m.type === "Image" && onImage)
        return (
          <button
            type="button"
            className="thread-image-open"
            onClick={(e) => {
              e.stopPropagation();
              onImage();
            }}
          >
            <Picture rule={mine ? "off" : "chat"} className="thread-image" src={proxiedAddress(url)} alt={t("chat.preview.sent_image")} loading="lazy" />
          </button>
        );
      if (url) return <Picture rule={mine || m.type === "Sticker" ? "off" : "chat"} className="thread-image" src={proxiedAddress(url)} alt={t("chat.preview.sent_image")} loading="lazy" />;
      return <Tile icon={<ImageIcon size={18} />}>{t(m.type === "Sticker" ? "chat.sent_a_sticker" : "chat.preview.sent_gif")}</Tile>;
    }
    case "Video":
    case "NonExpiringVideo":
      if (b.localPreview === true || (str(b.url) && !m._videoExpired)) return <VideoMessage message={m} me={me} senderName={senderName} />;
      return <Tile icon={<Video size={18} />}>{t("chat.expired")}</Tile>;
    case "Audio":
      return <AudioMessage m={m} />;
    case "Location":
      return <LocationMessage m={m} onOpen={onOpen} />;
    case "ProfileLink":
      return <Tile icon={<Eye size={18} />}>{str(b.firstName) || t("chat.preview.shared_profile")}</Tile>;
    case "Album":
    case "ExpiringAlbum":
    case "ExpiringAlbumV2":
      return <AlbumTile body={m.body} message={m} onOpen={onAlbum} />;
    case "AlbumContentReaction":
      return (
        <span className="album-item-note">
          <AlbumItemThumb sighting={albumItemSighting(m)} />
          <Tile icon={<Heart size={18} />}>{t("chat.preview.reacted_album_content")}</Tile>
        </span>
      );
    case "AlbumContentReply":
      return (
        <span className="album-item-note">
          <AlbumItemThumb sighting={albumItemSighting(m)} />
          <LinkedText text={str(b.albumContentReply)} onOpen={onOpen} />
        </span>
      );
    case "ProfilePhotoReply":
      return <LinkedText text={str(b.photoContentReply)} onOpen={onOpen} />;
    case "VideoCall": {
      const summary = videoCallSummary(m.body);
      return <Tile icon={<Phone size={18} />}>{summary.duration ? `${t(summary.key)} · ${summary.duration}` : t(summary.key)}</Tile>;
    }
    case "Announcement":
      return (
        <span className="thread-unsupported">
          <strong>{str(b.title)}</strong>
          <LinkedText text={str(b.text)} onOpen={onOpen} />
        </span>
      );
    case "GroupEvent":
      return <em className="thread-muted">{t("chat.group_updated")}</em>;
    default:
      return <LinkedText text={str(b.text) || t("chat.preview.sent_message")} onOpen={onOpen} />;
  }
}

function ReplyQuote({ m, me, names, t }: { m: ThreadMessage; me: string; names: Record<string, string>; t: TFunction }) {
  const quoted = m.replyTo;
  if (!quoted) return null;
  const mine = m.senderId === me;
  const label =
    quoted.senderId === me
      ? mine
        ? t("chat.replied_to_myself")
        : t("chat.replied_to_you")
      : quoted.senderId === m.senderId
        ? t("chat.replied_to_themselves")
        : t("chat.thread.replied_to_name", { name: names[quoted.senderId] ?? quoted.senderId });
  const text = quoted.unsent
    ? t("chat.this_message_was_unsent")
    : str(quoted.body?.text) || str(quoted.body?.albumContentReply) || str(quoted.body?.photoContentReply) || t("chat.preview.sent_message");
  // A quoted reaction or reply to an album item shows the item.
  const item = quoted.unsent ? null : albumItemSighting(quoted);
  return (
    <span className="thread-quote">
      <span className="thread-quote-label">
        <Reply size={12} aria-hidden /> {label}
      </span>
      {item ? (
        <span className="album-item-note">
          <AlbumItemThumb sighting={item} />
          <span className="thread-quote-text" dir="auto">{text}</span>
        </span>
      ) : (
        <span className="thread-quote-text" dir="auto">{text}</span>
      )}
    </span>
  );
}

// A message's actions, made when the menu first opens: their labels were most of the
// translation lookups of a row drawn while the thread scrolls. Every row has this button,
// so its icon is one class drawn by a stylesheet mask instead of an SVG tree each row
// builds and fills with attributes while the thread scrolls.
const systemKinds: Record<string, string> = {
  SystemBlocked: "chat.you_were_blocked",
  SystemBlockedBySelf: "chat.you_blocked_this_person",
  SystemUnblocked: "chat.you_were_unblocked",
  SystemUnblockedBySelf: "chat.you_unblocked_this_person",
  SystemRestored: "chat.restored_from_backup",
  SystemGroupLeft: "chat.you_left_the_group",
  SystemGroupRemoved: "chat.youre_no_longer_in_this_group",
};

export function MessageBubble({ message: m, me, names, editFlag, archived, actions, locale, translation, t, menuLabel }: BubbleProps) {
  const clickTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const lastClick = useRef(0);
  if (systemKinds[m.type] || m.type === "GroupEvent")
    return (
      <div className="thread-system" data-message={m.id}>
        {systemKinds[m.type] ? t(systemKinds[m.type]) : groupEventLine(m, me, names, t, locale)}
      </div>
    );
  const mine = m.senderId === me;
  const name = mine ? null : (names[m.senderId] ?? m.senderId);
  const time = formatDateTime(m.sentAt, locale, { hour: "2-digit", minute: "2-digit" });
  const text = str(m.body?.text);
  const location = m.type === "Location" && typeof m.body?.lat === "number" ? `${String(m.body.lat)}, ${String(m.body.lon)}` : "";

  // Two clicks within 300 ms react; one waits a little so the second can still come.
  const onClick = () => {
    const now = Date.now();
    if (now - lastClick.current < doubleClickMs) {
      if (clickTimer.current) clearTimeout(clickTimer.current);
      clickTimer.current = null;
      lastClick.current = 0;
      actions.react(m);
      return;
    }
    lastClick.current = now;
    clickTimer.current = setTimeout(() => {
      clickTimer.current = null;
    }, 280);
  };

  const liked = m.reactions.filter((r) => r.type === 1);
  return (
    <div
      // Reactions are told by a class rather than a `:has()` rule: with one in the page, every
      // row put in or taken out while the thread scrolls had the browser check the rows
      // around it for the rule.
      className={clsx("thread-message", mine && "mine", liked.length > 0 && "reacted")}
      data-message={m.id}
      data-state={m.clientState}
      data-sender={m.senderId}
      onContextMenu={(e) => {
        e.preventDefault();
        e.currentTarget.querySelector<HTMLButtonElement>(".thread-menu button, button.thread-menu")?.click();
      }}
    >
      {name && m.conversationId.startsWith("group:") && (
        <span className="thread-sender">
          <bdi>{name}</bdi>
        </span>
      )}
      <div className="thread-bubble-row">
        <div className="thread-bubble" onClick={onClick} onDoubleClick={(e) => e.preventDefault()}>
          {m._localOnly && <span className="thread-sub">{t("chat.from_local_history")}</span>}
          {m.replyTo && <ReplyQuote m={m} me={me} names={names} t={t} />}
          <span className="thread-content" dir="auto">
            <MessageContent
              m={m}
              mine={mine}
              onOpen={actions.openLink}
              onView={() => actions.openViewLimited(m)}
              onAlbum={() => actions.openAlbum?.(m)}
              onImage={actions.openImage && !isPlaceholder(m.id) ? () => actions.openImage?.(m) : undefined}
              me={me}
              senderName={name ?? ""}
              t={t}
            />
          </span>
          {translation?.busy && (
            <span className="thread-translation" role="status" aria-busy="true">
              <Spinner size="sm" /> {t("auto_translate.translating")}
            </span>
          )}
          {translation && !translation.busy && translation.text !== null && (
            <span className="thread-translation" data-testid="message-translation">
              <Languages size={12} aria-hidden /> <bdi>{translation.text}</bdi>
            </span>
          )}
          {m.upload && (
            <span className="thread-upload" role="status" aria-label={`${t(`chat.${m.upload.phase}`)} ${Math.round(m.upload.percent)} %`}>
              <span className="thread-upload-bar" aria-hidden>
                <span style={{ width: `${Math.round(m.upload.percent)}%` }} />
              </span>
              <span className="thread-upload-text">{`${t(`chat.${m.upload.phase}`)} ${Math.round(m.upload.percent)} %`}</span>
            </span>
          )}
          <span className="thread-meta">
            {m.editedAt && !m.unsent && <span>{t("chat.thread.edited")}</span>}
            <time dateTime={new Date(m.sentAt).toISOString()}>{time}</time>
            {m.clientState === "pending" && (
              <span className="thread-pending">
                <Clock size={12} aria-hidden /> {t("chat.sending")}
              </span>
            )}
          </span>
          {liked.length > 0 && (
            <span className="thread-reactions" aria-label={t("chat.thread.reactions", { count: liked.length })}>
              <Heart size={12} aria-hidden fill="currentColor" /> {liked.length > 1 ? liked.length : ""}
            </span>
          )}
        </div>
        <ActionsMenu label={menuLabel} align={mine ? "end" : "start"} glyph="thread-menu-glyph" className="thread-menu">
          {() => (
            <>
              {canReply(m) && <MenuItem onSelect={() => actions.reply(m)}>{t("chat.reply")}</MenuItem>}
              {canEdit(m, me, editFlag) && <MenuItem onSelect={() => actions.edit(m)}>{t("chat.thread.edit")}</MenuItem>}
              {(text || location) && !m.unsent && <MenuItem onSelect={() => actions.copy(m)}>{t("chat.thread.copy")}</MenuItem>}
              {text && !m.unsent && actions.addToSavedPhrases && (
                <MenuItem onSelect={() => actions.addToSavedPhrases?.(m)}>{t("chat.actions.add_to_saved_phrases")}</MenuItem>
              )}
              {mine && !m.unsent && !archived && <MenuItem onSelect={() => actions.unsend(m)}>{t("chat.unsend_for_everyone")}</MenuItem>}
              {actions.translate && <MenuItem onSelect={() => actions.translate?.(m)}>{t("auto_translate.translate")}</MenuItem>}
              {!mine && text && !m.unsent && actions.addForbiddenKeyword && (
                <MenuItem onSelect={() => actions.addForbiddenKeyword?.(m)}>{t("settings_automation.add_forbidden_keyword")}</MenuItem>
              )}
              <MenuSeparator />
              <MenuItem danger onSelect={() => actions.deleteForMe(m)}>
                {t("chat.thread.delete_for_me")}
              </MenuItem>
            </>
          )}
        </ActionsMenu>
      </div>
      {m.clientState === "failed" && (
        <div className="thread-failed" role="alert" title={m.error}>
          {t("chat.not_sent")}
          {!isPlaceholder(m.id) || m.type === "Text" || m.id.startsWith("local-upload:") ? (
            <Button size="sm" variant="ghost" onClick={() => actions.retry(m)}>
              {t("chat.retry")}
            </Button>
          ) : null}
        </div>
      )}
    </div>
  );
}
