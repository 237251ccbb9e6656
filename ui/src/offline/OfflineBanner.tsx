import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { useOffline } from "../net/connectivity";
import "./offline.css";

// A quiet status line while offline, with the time of the last contact.

export const bannerRefreshMs = 30_000;

// "5 min. ago" and the like, in the page's language.
export function contactAgo(at: number, now: number, language: string): string {
  const seconds = Math.round((at - now) / 1000);
  const format = new Intl.RelativeTimeFormat(language, { numeric: "auto", style: "short" });
  const minutes = Math.round(seconds / 60);
  const hours = Math.round(minutes / 60);
  if (Math.abs(seconds) < 60) return format.format(seconds, "second");
  if (Math.abs(minutes) < 60) return format.format(minutes, "minute");
  if (Math.abs(hours) < 24) return format.format(hours, "hour");
  return format.format(Math.round(hours / 24), "day");
}

export function OfflineBanner() {
  const { offline, lastContactAt: since } = useOffline();
  const { t, i18n } = useTranslation();
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    if (!offline) return;
    const first = setTimeout(() => setNow(Date.now()), 0);
    const timer = setInterval(() => setNow(Date.now()), bannerRefreshMs);
    return () => {
      clearTimeout(first);
      clearInterval(timer);
    };
  }, [offline]);
  if (!offline) return null;
  const text =
    since === null
      ? t("offline.banner", { defaultValue: "You're offline. Showing saved data." })
      : t("offline.banner_since", {
          defaultValue: "You're offline. Last connected {{time}}.",
          time: contactAgo(since, Math.max(now, since), i18n.language || "en-US"),
        });
  return (
    <div className="offline-banner" role="status" aria-live="polite">
      {text}
    </div>
  );
}
