import { Zap } from "lucide-react";
import { useEffect } from "react";
import { useTranslation } from "react-i18next";
import { createStore, useStore } from "../../lib/store";
import "./celebration.css";

// The burst that greets a Now session just started. It lives above the screens, so that
// leaving the Now screen at once (or the composer closing under it) does not cut it short.

// The round on screen, or null; a second start while one shows begins its time again.
const celebration = createStore<number | null>(null);
let rounds = 0;

export function celebrateNowSession(): void {
  celebration.set(++rounds);
}

export function NowSessionCelebration() {
  const { t } = useTranslation();
  const round = useStore(celebration);
  useEffect(() => {
    if (round === null) return;
    const timer = setTimeout(() => celebration.set(null), 1600);
    return () => clearTimeout(timer);
  }, [round]);
  if (round === null) return null;
  return (
    <div className="rn-start-overlay" aria-hidden="true">
      <Zap aria-hidden="true" />
      <span>{t("right_now.session_started")}</span>
    </div>
  );
}
