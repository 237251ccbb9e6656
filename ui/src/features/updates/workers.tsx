import { useEffect } from "react";
import i18next from "i18next";
import { insideShell, invoke } from "../../bridge/shell";
import { showToast } from "../../kit";
import { appVersion } from "../../startup/appVersion";
import { readKey, removeKey, writeKey } from "../../storage/local";
import { releasePrompt } from "../../domain/updates/checks";
import { dismissKey } from "./ReleasePromptScreen";
import { bundleVersionParts, compareVersions, isOutdated, isSemver, newerReleases, type Release } from "../../domain/updates/rules";
import { checksEnabled, currentChannel, fetchReleases, startupCheck, takeJustUpdated, updateKeys } from "../../domain/updates/updater";

// After an update: the toast naming what this start runs.
export async function updateToastText(): Promise<string | null> {
  const t = i18next.t.bind(i18next);
  const updated = takeJustUpdated();
  if (updated !== null) {
    const { shown, builtAt } = bundleVersionParts(updated);
    const detail = builtAt ? builtAt.toLocaleString() : null;
    return [t("settings.updated_to_version", { version: shown }), detail].filter(Boolean).join(" · ");
  }
  if (!insideShell()) return null;
  const version = await appVersion();
  const last = readKey(updateKeys.lastNativeVersion);
  writeKey(updateKeys.lastNativeVersion, version);
  if (!last || !isSemver(last) || !isSemver(version) || compareVersions(version, last) <= 0) return null;
  const commit = await invoke("app_commit_hash").catch(() => null);
  const line = t("settings.updated_to_version", { version });
  return typeof commit === "string" && commit ? `${line} · ${t("settings.updated_commit", { commit: commit.slice(0, 7) })}` : line;
}

export function UpdateToast() {
  useEffect(() => {
    void updateToastText().then((text) => text && showToast(text, "success", 6000));
  }, []);
  return null;
}

// Whether a dismissal still hides the prompt at this start; each start counts one down.
export function dismissalHides(running: string): boolean {
  const key = dismissKey(running);
  const stored = Number(readKey(key));
  if (!Number.isFinite(stored) || stored <= 0) {
    removeKey(key);
    return false;
  }
  const left = stored - 1;
  if (left <= 0) removeKey(key);
  else writeKey(key, String(left));
  return left > 0;
}

// The program-update prompt at start, once the start-up check has settled.
export function ReleaseCheckAtStart({ manager }: { manager: boolean }) {
  useEffect(() => {
    if (manager || !checksEnabled()) return;
    let live = true;
    void (async () => {
      const running = await appVersion();
      if (dismissalHides(running)) return;
      await Promise.race([startupCheck(), new Promise((r) => setTimeout(r, 30_000))]);
      const withPre = currentChannel() !== "main";
      const releases: Release[] = await fetchReleases().catch(() => []);
      if (!live || !isOutdated(running, releases, withPre)) return;
      const newer = newerReleases(running, releases, withPre);
      releasePrompt.set({ manual: false, running, latest: newer[0] ?? null, newerCount: newer.length });
    })();
    return () => {
      live = false;
    };
  }, [manager]);
  return null;
}
