import { BadgeCheck, Flame, Hand, Sparkles, Star, UserRound, Zap } from "lucide-react";
import { memo } from "react";
import { proxiedAddress, thumbnailAddress } from "../../media/addresses";
import { useTranslation } from "react-i18next";
import { displayNameOr } from "../../lib/displayName";
import { localNumber } from "../../i18n/bidi";
import { distanceText, onlineState, type Card, type Units } from "../../domain/browse/card";
import { Picture } from "../../kit";

export interface CardTileProps {
  card: Card;
  // The media base the picture is addressed on: not read here, but a new one draws the
  // tile again, which addresses its picture anew.
  mediaBase: string;
  now: number;
  units: Units;
  showLastOnline: boolean;
  showPopular: boolean;
  onOpen: (card: Card) => void;
  // The type of a tap just sent by a double click, while its animation plays.
  tapping?: number;
}

const tapIcons = [Hand, Flame, Sparkles];

// One profile in the grid: photo, name and age, how far, and whether online.
export const CardTile = memo(function CardTile({ card, now, units, showLastOnline, showPopular, onOpen, tapping }: CardTileProps) {
  const { t, i18n } = useTranslation();
  // Worked out here, redone only when the tile's props change, not each time the scrolling
  // grid draws its rows.
  const photo = card.primaryMediaHash ? proxiedAddress(thumbnailAddress(card.primaryMediaHash)) : null;
  const state = onlineState(card, now);
  const distance = distanceText(card.distanceMeters, card.distanceApproximate, units, i18n.language);
  let status: string | null = null;
  if (state.kind === "online") status = state.endingSoon ? t("browse_page.online_ending_soon") : t("browse_page.online_now");
  else if (state.kind === "offline") status = t("browse_page.offline");
  else if (showLastOnline) {
    if (state.unit === "minutes") status = t("browse_page.status_minutes_ago", { count: state.count });
    else if (state.unit === "hours") status = t("browse_page.status_hours_ago", { count: state.count });
    else status = t("browse_page.status_days_ago", { count: state.count });
  }
  const name = displayNameOr(t("common.unknown_display_name"), card.displayName);
  return (
    <button type="button" className="bw-card" onClick={() => onOpen(card)} data-profile={card.id}>
      {photo ? (
        <Picture className="bw-card-photo" src={photo} alt="" loading="lazy" decoding="async" draggable={false} />
      ) : (
        <span className="bw-card-photo bw-card-nophoto" data-testid="no-photo">
          <UserRound aria-hidden="true" />
        </span>
      )}
      <span className="bw-card-shade" aria-hidden="true" />
      {card.favorite && <Star className="bw-card-star" aria-label={t("browse_page.favorite")} />}
      <span className="bw-card-text">
        <span className="bw-card-name">
          {state.kind === "online" && <span className="bw-dot" data-ending={state.endingSoon || undefined} aria-hidden="true" />}
          <span className="bw-card-name-text">
            <bdi>{name}</bdi>
          </span>
          {card.age !== null && card.age > 0 && <span className="bw-card-age">{localNumber(card.age, i18n.language)}</span>}
          {card.verified && <BadgeCheck className="bw-card-icon" aria-label={t("browse_page.verified")} />}
          {card.rightNow && (
            <Zap className="bw-card-icon bw-card-now" data-now={card.rightNow} aria-label={t(card.rightNow === "hosting" ? "browse_page.quick.hosting" : "browse_page.quick.rightNow")} role="img" />
          )}
          {showPopular && card.isPopular && <Flame className="bw-card-icon" aria-label={t("browse_page.popular")} />}
        </span>
        <span className="bw-card-meta">
          {distance && <span>{distance}</span>}
          {status && <span data-online={state.kind === "online" || undefined}>{status}</span>}
        </span>
      </span>
      {card.unreadCount > 0 && <span className="bw-card-unread">{t("browse_page.unread", { count: card.unreadCount })}</span>}
      {tapping !== undefined && <TapBurst type={tapping} />}
    </button>
  );
});

function TapBurst({ type }: { type: number }) {
  const { t } = useTranslation();
  const Icon = tapIcons[type] ?? Hand;
  return (
    <span className="bw-card-tap" role="status" aria-label={t("browse_gestures.tap_sent_animation", { type: t(`profile_details.tap_types.${type}`) })}>
      <Icon aria-hidden="true" />
    </span>
  );
}
