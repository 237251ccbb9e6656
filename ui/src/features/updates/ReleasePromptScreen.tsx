import { ArrowUpCircle, ExternalLink } from "lucide-react";
import { useTranslation } from "react-i18next";
import { invoke, insideShell } from "../../bridge/shell";
import { Button, Card, Stack } from "../../kit";
import { ChangeListView, useRunningCommit } from "./ChangeListView";
import { releasePrompt, type ReleasePrompt } from "../../domain/updates/checks";
import { writeKey } from "../../storage/local";
import "../../domain/updates/updates.css";

export const dismissKey = (version: string) => `outdated-version-dismissed-${version}`;

function relative(iso: string | null, locale: string): string | null {
  if (!iso) return null;
  const then = Date.parse(iso);
  if (Number.isNaN(then)) return null;
  const days = Math.round((then - Date.now()) / 86_400_000);
  const format = new Intl.RelativeTimeFormat(locale, { numeric: "auto" });
  if (Math.abs(days) >= 1) return format.format(days, "day");
  return format.format(Math.round((then - Date.now()) / 3_600_000), "hour");
}

function openUrl(url: string) {
  if (insideShell()) void invoke("plugin:opener|open_url", { url }).catch((e: unknown) => console.warn("[update] could not open", e));
  else window.open(url, "_blank", "noopener");
}

// The notice that a newer program release exists (or that this one is no longer wanted).
export function ReleasePromptScreen({ prompt }: { prompt: ReleasePrompt }) {
  const { t, i18n } = useTranslation();
  const latest = prompt.latest;
  const released = relative(latest?.publishedAt ?? null, i18n.language);
  const runningCommit = useRunningCommit();
  const close = () => {
    if (!prompt.manual) writeKey(dismissKey(prompt.running), "5");
    releasePrompt.set(null);
  };
  return (
    <main className="k-screen gate-screen release-prompt" data-gate="app-update">
      <Card padding="lg" elevated className="bundle-offer-card">
        <Stack gap={2}>
          <span className="bundle-offer-icon" aria-hidden="true">
            <ArrowUpCircle size={28} />
          </span>
          <h1>{t("update_prompt.title")}</h1>
          <p>{prompt.manual ? t("update_prompt.description_manual") : t("update_prompt.description_outdated")}</p>
          <dl className="bundle-offer-builds">
            <div>
              <dt>{prompt.running}</dt>
              <dd>{t("ota_prompt.built_in")}</dd>
            </div>
            {latest?.version && (
              <div>
                <dt data-testid="latest-version">{latest.version}</dt>
                <dd>{released ? t("update_prompt.released_ago", { time: released }) : latest.name}</dd>
              </div>
            )}
          </dl>
          {prompt.newerCount > 1 && <p>{t("update_prompt.releases_ahead", { count: prompt.newerCount })}</p>}
          <ChangeListView from={runningCommit} to={latest?.commit} />
          <Stack gap={1}>
            {latest?.url && (
              <Button variant="primary" fullWidth iconEnd={<ExternalLink size={16} />} onClick={() => openUrl(latest.url)}>
                {t("update_prompt.get_version", { version: latest.version ?? "" })}
              </Button>
            )}
            <Button variant="ghost" fullWidth onClick={close}>
              {prompt.manual ? t("ota_prompt.later") : t("update_prompt.dismiss")}
            </Button>
          </Stack>
        </Stack>
      </Card>
    </main>
  );
}
