import { ExternalLink, MapPin } from "lucide-react";
import { useTranslation } from "react-i18next";
import { Button } from "../../../../kit";
import type { ThreadMessage } from "../../../../domain/chat/messages";
import { coordinatesText, isPosition, mapsAddress } from "./place";

// A shared location: its coordinates and a way to the map, which opens like any link.
export function LocationMessage({ m, onOpen }: { m: ThreadMessage; onOpen(url: string): void }) {
  const { t } = useTranslation();
  const { lat, lon } = m.body ?? {};
  const valid = isPosition(lat, lon);
  const address = valid ? mapsAddress(lat as number, lon as number) : null;
  return (
    <span className="thread-tile thread-location">
      <span className="thread-tile-icon" aria-hidden>
        <MapPin size={18} />
      </span>
      <span className="thread-location-main">
        <span>{t("chat.preview.sent_location")}</span>
        {valid && <span className="thread-sub">{coordinatesText(lat as number, lon as number)}</span>}
        {address && (
          <Button
            size="sm"
            variant="ghost"
            className="thread-location-open"
            onClick={(e) => {
              e.stopPropagation();
              onOpen(address);
            }}
          >
            <ExternalLink size={14} aria-hidden />
            {t("chat.location.open_in_maps")}
          </Button>
        )}
      </span>
    </span>
  );
}
