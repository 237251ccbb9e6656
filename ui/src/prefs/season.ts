import { useEffect, useState } from "react";
import { readKey, removeKey, writeKey } from "../storage/local";

// The seasonal themes, in order of precedence, with the windows in which "auto" turns
// them on. A season forced "on" wins over any window; "off" suppresses it.
export const seasons = [
  { id: "halloween", from: Date.UTC(2026, 9, 31, 12), to: Date.UTC(2026, 10, 1, 6) },
  { id: "christmas", from: Date.UTC(2026, 11, 24, 12), to: Date.UTC(2026, 11, 27, 0) },
  { id: "valentines", from: Date.UTC(2027, 1, 13, 12), to: Date.UTC(2027, 1, 15, 6) },
] as const;

export type Season = (typeof seasons)[number]["id"];
export type SeasonMode = "auto" | "on" | "off";

export const seasonChangedEvent = "tz-seasonal-overlay-changed";
const modeKey = (season: Season) => `tz-seasonal-overlay-${season}`;

export function storedSeasonMode(season: Season): SeasonMode {
  const v = readKey(modeKey(season));
  return v === "on" || v === "off" ? v : "auto";
}

// Only one season can be forced at a time: forcing one hands the others back to their
// windows. "auto" is the absence of a key.
export function setSeasonMode(season: Season, mode: SeasonMode): void {
  if (mode === "on") for (const other of seasons) if (other.id !== season && storedSeasonMode(other.id) === "on") removeKey(modeKey(other.id));
  if (mode === "auto") removeKey(modeKey(season));
  else writeKey(modeKey(season), mode);
  window.dispatchEvent(new Event(seasonChangedEvent));
}

export const hideVignetteKey = "tz-hide-halloween-overlay";
export const vignetteHidden = (): boolean => readKey(hideVignetteKey) === "true";

export function setVignetteHidden(hidden: boolean): void {
  writeKey(hideVignetteKey, hidden ? "true" : "false");
  window.dispatchEvent(new Event(seasonChangedEvent));
}

export function activeSeason(now: number, mode: (s: Season) => SeasonMode = storedSeasonMode): Season | null {
  const forced = seasons.find((s) => mode(s.id) === "on");
  if (forced) return forced.id;
  return seasons.find((s) => mode(s.id) === "auto" && now >= s.from && now < s.to)?.id ?? null;
}

const longestTimer = 2_147_483_647;

// How long until a window opens or closes, plus a margin so the new state is settled.
export function nextCheckIn(now: number): number | null {
  const ahead = seasons.flatMap((s) => [s.from, s.to]).filter((t) => t > now);
  if (ahead.length === 0) return null;
  return Math.min(Math.min(...ahead) - now + 50, longestTimer);
}

export function useSeason(): Season | null {
  const [season, setSeason] = useState(() => activeSeason(Date.now()));
  useEffect(() => {
    let timer: ReturnType<typeof setTimeout> | undefined;
    const update = () => {
      clearTimeout(timer);
      const now = Date.now();
      setSeason(activeSeason(now));
      const wait = nextCheckIn(now);
      if (wait !== null) timer = setTimeout(update, wait);
    };
    update();
    window.addEventListener(seasonChangedEvent, update);
    return () => {
      clearTimeout(timer);
      window.removeEventListener(seasonChangedEvent, update);
    };
  }, []);
  return season;
}
