import { ChevronDown, ChevronUp, HeartPulse, Images, Info, LayoutGrid } from "lucide-react";
import { memo } from "react";
import { useTranslation } from "react-i18next";
import { ArrowLeft } from "../../../kit/icons";
import { Avatar, Button, IconButton } from "../../../kit";
import { StartCallButton } from "../../calls/StartCallButton";

export interface ThreadHeaderProps {
  title: string;
  // What a partner asks of a first message, while the chat is still empty.
  photoRequirement: "photo" | "face" | null;
  // The nickname the title shows, and the partner's own names beneath it.
  nickname: string | null;
  seen?: { name: string; previousName?: string | null };
  partnerName: string;
  group: boolean;
  archived: boolean;
  partner: string | null;
  provisional: boolean;
  showReceiptToggle: boolean;
  receiptsOn: boolean;
  sharesAlbums: boolean;
  translationsAvailable: boolean;
  autoTranslating: boolean;
  onBack?: () => void;
  onToggleReceipts(): void;
  onToggleAutoTranslate(): void;
  onShareAlbum(): void;
  onMedia(): void;
  onGroupInfo(): void;
  onLogEncounter(): void;
}

// The conversation's title and the buttons beside it. Its props are plain values and
// stable handlers: each send, echo and incoming message draws the pane, and the header
// is drawn again only when what it shows changes.
export const ThreadHeader = memo(function ThreadHeader(p: ThreadHeaderProps) {
  const { t } = useTranslation();
  const { title, seen, group, archived, partner } = p;
  return (
    <header className="thread-header">
      {p.onBack && <IconButton size="sm" label={t("chat.thread.back")} icon={<ArrowLeft />} onClick={p.onBack} />}
      <Avatar name={title} size="sm" decorative />
      <div className="thread-title-block">
        <h2 className="thread-title">{title}</h2>
        {p.photoRequirement && (
          <span className="thread-subtitle">
            {t(p.photoRequirement === "face" ? "chat.photo_required.short_face" : "chat.photo_required.short_photo")}
          </span>
        )}
        {p.nickname && (
          <span className="thread-subtitle">
            {seen?.previousName && seen.previousName !== seen.name
              ? t("chat.nicknames.real_name_changed", { previous: seen.previousName, name: seen.name })
              : t("chat.profile_name_name", { name: p.partnerName })}
          </span>
        )}
      </div>
      {!group && !archived && partner && <StartCallButton partner={{ profileId: partner, displayName: title }} />}
      {p.showReceiptToggle && !group && !archived && !p.provisional && (
        <Button size="sm" variant="ghost" aria-pressed={p.receiptsOn} onClick={p.onToggleReceipts}>
          {`${t("chat.read_receipts")}: ${p.receiptsOn ? t("chat.on") : t("chat.off")}`}
        </Button>
      )}
      {p.sharesAlbums && <IconButton label={t("settings_albums.share_album")} icon={<Images />} onClick={p.onShareAlbum} />}
      {p.translationsAvailable && (
        <Button size="sm" variant="ghost" aria-pressed={p.autoTranslating} onClick={p.onToggleAutoTranslate}>
          {`${t("auto_translate.auto_translate")}: ${p.autoTranslating ? t("chat.on") : t("chat.off")}`}
        </Button>
      )}
      <IconButton label={t("photo_viewer.media")} icon={<LayoutGrid />} onClick={p.onMedia} />
      {group && <IconButton label={t("group_chat.group_info")} icon={<Info />} onClick={p.onGroupInfo} />}
      {!group && partner && <IconButton label={t("sexualHealth.log_encounter")} icon={<HeartPulse />} onClick={p.onLogEncounter} />}
    </header>
  );
});

export interface MatchBarProps {
  // The current match's place among `total`, from 0.
  index: number;
  total: number;
  onStep(by: number): void;
}

// Steps through the search's matches in the conversation.
export function MatchBar({ index, total, onStep }: MatchBarProps) {
  const { t } = useTranslation();
  return (
    <div className="thread-search-bar" role="group" aria-label={t("chat_search.label")}>
      <span role="status">{t("chat_search.match_position", { index: index + 1, total })}</span>
      <IconButton size="sm" label={t("chat_search.previous_match")} icon={<ChevronUp />} disabled={index <= 0} onClick={() => onStep(-1)} />
      <IconButton size="sm" label={t("chat_search.next_match")} icon={<ChevronDown />} disabled={index >= total - 1} onClick={() => onStep(1)} />
    </div>
  );
}
