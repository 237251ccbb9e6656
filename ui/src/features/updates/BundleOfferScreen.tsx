import { Download } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { insideShell } from "../../bridge/shell";
import { Banner, Button, Card, Stack, Switch } from "../../kit";
import { useStore } from "../../lib/store";
import { ChangeListView, useRunningCommit } from "./ChangeListView";
import { bundleCommitOf, bundleVersionParts } from "../../domain/updates/rules";
import { autoInstallEnabled, currentBundle, installBundle, pendingOffer, progress, setAutoInstall, type Offer, type Progress } from "../../domain/updates/updater";
import "../../domain/updates/updates.css";

export function percentOf(p: Progress): number | null {
  if (p.phase === "installing" || p.phase === "done") return 100;
  if (p.phase !== "downloading" || p.total === null || p.total <= 0) return null;
  return Math.min(100, Math.round((p.downloaded / p.total) * 100));
}

// A preview's download, simulated in steps, for the developer screen.
async function simulateInstall(): Promise<void> {
  const total = 2_500_000;
  const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));
  progress.set({ phase: "downloading", downloaded: 0, total });
  for (let d = 125_000; d <= total; d += 125_000) {
    await sleep(120);
    progress.set({ phase: "downloading", downloaded: d, total });
  }
  progress.set({ phase: "installing" });
  await sleep(900);
  progress.set({ phase: "done" });
  await sleep(900);
  progress.set({ phase: "idle" });
  pendingOffer.set(null);
}

function buildLabel(version: string | null, commit: string | undefined, builtIn: string): string {
  if (commit) return commit.slice(0, 7);
  if (!version) return builtIn;
  const { builtAt } = bundleVersionParts(version);
  return builtAt ? builtAt.toLocaleString() : bundleVersionParts(version).shown;
}

// Whole minutes, hours or days by which the new build is newer; nothing under a minute.
export function newerBy(installed: Date | null, offered: Date | null): { unit: "minutes" | "hours" | "days"; count: number } | null {
  if (!installed || !offered) return null;
  const minutes = Math.floor((offered.getTime() - installed.getTime()) / 60_000);
  if (minutes < 1) return null;
  if (minutes < 60) return { unit: "minutes", count: minutes };
  if (minutes < 1440) return { unit: "hours", count: Math.floor(minutes / 60) };
  return { unit: "days", count: Math.floor(minutes / 1440) };
}

// The full-screen offer of a new interface bundle; the rest of the UI stays mounted.
export function BundleOfferScreen({ offer }: { offer: Offer }) {
  const { t } = useTranslation();
  const p = useStore(progress);
  // undefined until the updater has answered which bundle runs (null: the built-in one).
  const [installed, setInstalled] = useState<string | null | undefined>(undefined);
  const [auto, setAuto] = useState(autoInstallEnabled);
  const [failed, setFailed] = useState(false);
  const [running, setRunning] = useState(false);
  const started = useRef(false);
  const runningCommit = useRunningCommit();

  useEffect(() => {
    if (!insideShell()) return;
    let live = true;
    currentBundle().then(
      (b) => live && setInstalled(b.version),
      () => {},
    );
    return () => {
      live = false;
    };
  }, []);

  const install = async () => {
    setFailed(false);
    setRunning(true);
    try {
      if (offer.preview) await simulateInstall();
      else {
        await installBundle();
        window.location.reload();
      }
    } catch (error) {
      console.warn("[hotswap] installation failed", error);
      setFailed(true);
    } finally {
      setRunning(false);
    }
  };

  useEffect(() => {
    if (offer.autoStart && !started.current) {
      started.current = true;
      void install();
    }
    // The offer starts itself once, when shown; a later render's `install` is the same work.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [offer]);

  const busy = running || p.phase === "downloading" || p.phase === "installing" || p.phase === "done";
  const percent = percentOf(p);
  const installedParts = installed ? bundleVersionParts(installed) : null;
  const offeredParts = bundleVersionParts(offer.version);
  const ahead = newerBy(installedParts?.builtAt ?? null, offeredParts.builtAt);
  const state =
    p.phase === "done"
      ? t("settings.ota_progress_done")
      : p.phase === "installing"
        ? t("update_prompt.installing")
        : p.phase === "downloading"
          ? percent === null
            ? t("update_prompt.downloading")
            : t("update_prompt.downloading_percent", { percent })
          : null;

  return (
    <main className="k-screen gate-screen bundle-offer" data-gate="bundle-update">
      <Card padding="lg" elevated className="bundle-offer-card">
        <Stack gap={2}>
          <span className="bundle-offer-icon" aria-hidden="true">
            <Download size={28} />
          </span>
          <h1>{t("ota_prompt.title")}</h1>
          <p>{t("ota_prompt.description")}</p>
          <dl className="bundle-offer-builds">
            <div>
              <dt>{installed ? installedParts!.shown : t("ota_prompt.built_in")}</dt>
              <dd>{buildLabel(installed ?? null, undefined, t("ota_prompt.built_in"))}</dd>
            </div>
            <div>
              <dt>{offeredParts.shown}</dt>
              <dd data-testid="offered-build">{buildLabel(offer.version, offer.commit, t("ota_prompt.built_in"))}</dd>
            </div>
          </dl>
          {installedParts && installedParts.shown !== offeredParts.shown && <p>{t("ota_prompt.version", { version: offeredParts.shown })}</p>}
          {ahead?.unit === "minutes" && <p>{t("ota_prompt.newer_minutes", { count: ahead.count })}</p>}
          {ahead?.unit === "hours" && <p>{t("ota_prompt.newer_hours", { count: ahead.count })}</p>}
          {ahead?.unit === "days" && <p>{t("ota_prompt.newer_days", { count: ahead.count })}</p>}
          {offer.notes && <p className="bundle-offer-notes">{offer.notes}</p>}
          {/* The built-in bundle is the program's own build. */}
          <ChangeListView from={installed === undefined ? null : installed ? bundleCommitOf(installed) : runningCommit} to={offer.commit ?? bundleCommitOf(offer.version)} />
          {!offer.autoStart && (
            <Switch
              label={t("ota_prompt.auto_title")}
              description={t("ota_prompt.auto_desc")}
              checked={auto}
              onCheckedChange={(on) => {
                setAutoInstall(on);
                setAuto(on);
              }}
            />
          )}
          {state && (
            <div className="bundle-offer-progress">
              <div
                role="progressbar"
                aria-label={state}
                aria-valuemin={0}
                aria-valuemax={100}
                aria-valuenow={percent ?? undefined}
                className="bundle-offer-bar"
                data-indeterminate={percent === null || undefined}
              >
                <span style={{ inlineSize: `${percent ?? 40}%` }} />
              </div>
              <p role="status">{state}</p>
            </div>
          )}
          {failed && <Banner tone="danger">{t("ota_prompt.failed")}</Banner>}
          {!offer.autoStart && (
            <Stack gap={1}>
              <Button variant="primary" fullWidth disabled={busy} onClick={() => void install()}>
                {failed ? t("update_prompt.try_again") : t("ota_prompt.update_now")}
              </Button>
              <Button variant="ghost" fullWidth disabled={busy} onClick={() => pendingOffer.set(null)}>
                {t("ota_prompt.later")}
              </Button>
            </Stack>
          )}
        </Stack>
      </Card>
    </main>
  );
}
