import { useEffect, useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { keys, readKey, writeKey } from "../storage/local";
import { appVersion } from "../startup/appVersion";

// The first-run introduction. Its screens come with the onboarding work; until then a
// single page that completes it.
export function OnboardingGate({ children }: { children: ReactNode }) {
  const { t } = useTranslation();
  const [open, setOpen] = useState(() => readKey(keys.onboardingComplete) !== "true");
  useEffect(() => {
    const replay = () => setOpen(true);
    window.addEventListener("tz:replay-onboarding", replay);
    return () => window.removeEventListener("tz:replay-onboarding", replay);
  }, []);
  if (!open) return children;
  const complete = async () => {
    writeKey(keys.onboardingComplete, "true");
    writeKey("tz-last-seen-announcement-version", await appVersion());
    setOpen(false);
  };
  return (
    <main className="app-shell onboarding" data-gate="onboarding">
      <h1>{t("onboarding.title")}</h1>
      <p>{t("onboarding.subtitle")}</p>
      <button type="button" className="primary" onClick={() => void complete()}>
        {t("onboarding.get_started")}
      </button>
    </main>
  );
}
