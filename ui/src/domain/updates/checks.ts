import i18next from "i18next";
import { createStore } from "../../lib/store";
import { insideShell, invoke } from "../../bridge/shell";
import { appVersion } from "../../startup/appVersion";
import { writeKey, keys } from "../../storage/local";
import { contributorChannel, newerReleases, type Release } from "./rules";
import { autoInstallEnabled, checkForBundle, currentChannel, fetchReleases, pendingOffer } from "./updater";

// The program-update prompt: a release newer than the running program, or a running
// version the service no longer wants.
export interface ReleasePrompt {
  manual: boolean;
  running: string;
  latest: Release | null;
  newerCount: number;
}

export const releasePrompt = createStore<ReleasePrompt | null>(null);

export type CheckOutcome = { toast: string; kind: "info" | "error"; durationMs?: number } | { opened: "release" | "bundle" };

// "Check for Updates": the release list and, inside the shell, the bundle.
export async function manualCheck(): Promise<CheckOutcome> {
  const t = i18next.t.bind(i18next);
  try {
    const channel = currentChannel();
    let lookupError: Error | null = null;
    const releases = await fetchReleases().catch((e: unknown) => {
      lookupError = e instanceof Error ? e : new Error(String(e));
      return [] as Release[];
    });
    const bundle = insideShell() ? await checkForBundle() : null;
    const running = await appVersion();
    const newer = newerReleases(running, releases, channel !== "main");
    if (newer.length > 0) {
      releasePrompt.set({ manual: true, running, latest: newer[0]!, newerCount: newer.length });
      return { opened: "release" };
    }
    if (bundle?.available && bundle.version && !bundle.requiresBinaryUpdate) {
      pendingOffer.set({ version: bundle.version, notes: bundle.notes, autoStart: autoInstallEnabled() });
      return { opened: "bundle" };
    }
    if (bundle?.requiresBinaryUpdate)
      return { toast: bundle.notes ?? t("update_prompt.this_build_is_no_longer_compatible"), kind: "info" };
    if (lookupError) return { toast: (lookupError as Error).message, kind: "error", durationMs: 10_000 };
    return { toast: t("settings.latest_version"), kind: "info" };
  } catch (error) {
    const message = error instanceof Error ? error.message : typeof error === "string" ? error : "";
    return { toast: message || t("settings.failed_update_check"), kind: "error", durationMs: 10_000 };
  }
}

// A channel change: configure, check, and offer what the channel has, else reload on it.
export async function switchChannel(channel: string, reload: () => void): Promise<CheckOutcome> {
  const t = i18next.t.bind(i18next);
  if (!insideShell()) return { toast: t("update_prompt.ota_needs_desktop"), kind: "error" };
  try {
    writeKey(keys.hotswapChannel, channel);
    await invoke("plugin:hotswap|hotswap_configure", { channel });
    const result = await checkForBundle();
    if (result.available && result.version && !result.requiresBinaryUpdate) {
      pendingOffer.set({ version: result.version, notes: result.notes, autoStart: true });
      return { opened: "bundle" };
    }
    reload();
    return { toast: t("settings.switched_channel", { channel: channelName(channel) }), kind: "info" };
  } catch {
    return { toast: t("settings.failed_switch_env"), kind: "error" };
  }
}

// Joining a contributor's channel: like a channel change, but a channel with nothing on it
// yet is said so, and one that needs a newer program says that instead of offering.
export async function switchToContributor(code: string, reload: () => void): Promise<CheckOutcome> {
  const t = i18next.t.bind(i18next);
  const channel = contributorChannel(code);
  if (!channel) return { toast: t("settings.contributor.invalid_code"), kind: "error" };
  if (!insideShell()) return { toast: t("update_prompt.ota_needs_desktop"), kind: "error" };
  try {
    writeKey(keys.hotswapChannel, channel);
    await invoke("plugin:hotswap|hotswap_configure", { channel });
    const result = await checkForBundle();
    if (result.requiresBinaryUpdate) return { toast: result.notes ?? t("settings.contributor.binary_update_required"), kind: "info" };
    if (result.available && result.version) {
      pendingOffer.set({ version: result.version, notes: result.notes, autoStart: true });
      return { opened: "bundle" };
    }
    reload();
    return { toast: t("settings.contributor.switched_no_update"), kind: "info" };
  } catch {
    return { toast: t("settings.contributor.switch_failed"), kind: "error" };
  }
}

export function channelName(channel: string): string {
  if (channel === "main") return i18next.t("update_prompt.stable");
  if (channel === "development") return i18next.t("update_prompt.development");
  return channel.startsWith("contrib-") ? channel.slice("contrib-".length) : channel;
}

// The unsupported-version notice's "Check": a newer release opens the prompt (true).
export async function lookupNewerRelease(): Promise<boolean> {
  const releases = await fetchReleases();
  const running = await appVersion();
  const newer = newerReleases(running, releases, currentChannel() !== "main");
  if (newer.length === 0) return false;
  releasePrompt.set({ manual: true, running, latest: newer[0]!, newerCount: newer.length });
  return true;
}
