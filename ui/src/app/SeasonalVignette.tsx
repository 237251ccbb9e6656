import { useEffect, useState } from "react";
import { seasonChangedEvent, useSeason, vignetteHidden } from "../prefs/season";

// During Halloween the screen's edges darken, unless the user hid it; it never takes a click.
export function SeasonalVignette() {
  const season = useSeason();
  const [hidden, setHidden] = useState(vignetteHidden);
  useEffect(() => {
    const reread = () => setHidden(vignetteHidden());
    window.addEventListener(seasonChangedEvent, reread);
    return () => window.removeEventListener(seasonChangedEvent, reread);
  }, []);
  if (season !== "halloween" || hidden) return null;
  return <div className="seasonal-vignette" data-season={season} aria-hidden="true" />;
}
