import { useEffect, useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { showToast } from "../kit";
import { hideMaintenance, probeMaintenance, useMaintenance, useMaintenanceProbing } from "../faults/maintenance";
import { dismissUnsupportedVersion, useUnsupportedVersion } from "../faults/unsupportedVersion";
import { useAppVersion } from "../startup/appVersion";
import { useStore } from "../lib/store";
import { lookupNewerRelease, releasePrompt } from "../domain/updates/checks";
import { ReleasePromptScreen } from "../features/updates/ReleasePromptScreen";

// Looks for a newer program; the updater's release lookup unless a test hands in its own.
let releaseLookup: (() => Promise<boolean>) | null = lookupNewerRelease;
export function setReleaseLookup(lookup: (() => Promise<boolean>) | null): void {
  releaseLookup = lookup;
}

export function UnsupportedVersionGate({ children }: { children: ReactNode }) {
  const notice = useUnsupportedVersion();
  const { t } = useTranslation();
  const version = useAppVersion();
  const prompt = useStore(releasePrompt);
  if (!notice) return children;
  // The prompt a check opened shows over the notice, which owns the screen until then.
  if (prompt) return <ReleasePromptScreen prompt={prompt} />;
  const check = async () => {
    try {
      if (!releaseLookup) throw new Error("no release lookup");
      if (!(await releaseLookup())) showToast(t("unsupported_version.no_update"));
    } catch (error) {
      console.warn("[UnsupportedVersion] release lookup failed", error);
      showToast(t("unsupported_version.check_failed"), "error");
    }
  };
  return (
    <main className="app-shell notice-screen" data-gate="unsupported-version">
      <h1>{t("unsupported_version.title")}</h1>
      <p>{t("unsupported_version.description")}</p>
      <p className="notice-row">{t("unsupported_version.app_version", { version })}</p>
      {notice.message && (
        <p className="notice-row">{t("unsupported_version.server_says", { message: `${notice.message} (${notice.code})` })}</p>
      )}
      <div className="notice-actions">
        <button type="button" onClick={() => void check()}>
          {t("unsupported_version.check")}
        </button>
        <button type="button" onClick={dismissUnsupportedVersion}>
          {t("unsupported_version.dismiss")}
        </button>
      </div>
    </main>
  );
}

function usePassed(until: string | null): boolean {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    if (!until) return;
    const timer = setInterval(() => setNow(Date.now()), 30_000);
    return () => clearInterval(timer);
  }, [until]);
  return until !== null && Date.parse(until) <= now;
}

export function MaintenanceGate({ children }: { children: ReactNode }) {
  const state = useMaintenance();
  const probing = useMaintenanceProbing();
  const { t, i18n } = useTranslation();
  const passed = usePassed(state?.until ?? null);
  if (!state) return children;
  const time = state.until
    ? new Intl.DateTimeFormat(i18n.language || undefined, { dateStyle: "medium", timeStyle: "short" }).format(
        new Date(state.until),
      )
    : null;
  return (
    <main className="app-shell notice-screen" data-gate="maintenance">
      <h1>{t("maintenance.title")}</h1>
      <p>{t("maintenance.description")}</p>
      {time && (
        <p className="notice-row" data-row="until">
          {passed ? t("maintenance.until_soon") : t("maintenance.until", { time })}
        </p>
      )}
      {state.message && (
        <p className="notice-row" data-row="message">
          {t("maintenance.message", { message: state.message })}
        </p>
      )}
      <div className="notice-actions">
        <button type="button" disabled={probing} onClick={() => void probeMaintenance()}>
          {t("maintenance.retry")}
        </button>
        <button type="button" onClick={hideMaintenance}>
          {t("maintenance.dismiss")}
        </button>
      </div>
    </main>
  );
}
