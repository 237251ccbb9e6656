import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { usePreferences } from "../../prefs/PreferencesProvider";
import "./developer.css";

// The full-screen celebration when developer mode turns on during this page's life; a
// click, or ten seconds, starts its closing, and it is gone 280 ms later.
export function DeveloperCelebration() {
  const { t } = useTranslation();
  const { developerMode } = usePreferences();
  const before = useRef(developerMode);
  const [state, setState] = useState<"hidden" | "shown" | "closing">("hidden");

  useEffect(() => {
    if (developerMode && !before.current) setState("shown");
    before.current = developerMode;
  }, [developerMode]);

  useEffect(() => {
    if (state === "shown") {
      const timer = setTimeout(() => setState("closing"), 10_000);
      return () => clearTimeout(timer);
    }
    if (state === "closing") {
      const timer = setTimeout(() => setState("hidden"), 280);
      return () => clearTimeout(timer);
    }
  }, [state]);

  if (state === "hidden") return null;
  return (
    <div
      className="developer-celebration"
      data-closing={state === "closing" || undefined}
      role="dialog"
      aria-label={t("settings.sin_mode_unlocked")}
      onClick={() => setState("closing")}
    >
      <p>{t("settings.sin_mode_unlocked")}</p>
    </div>
  );
}
