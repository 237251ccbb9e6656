import { FileDown } from "lucide-react";
import { ChevronRight } from "../../kit/icons";
import { useCallback, useEffect, useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { Link, useNavigate } from "react-router";
import { Button, Card, RadioGroup, Screen, Stack, Switch, showToast } from "../../kit";
import { useStore } from "../../lib/store";
import { demoPicturesKey, demoPicturesOn } from "../../media/demoPictures";
import { exportLogs } from "../../net/logger";
import { usePreferences } from "../../prefs/PreferencesProvider";
import { removeKey, writeKey } from "../../storage/local";
import { appVersion } from "../../startup/appVersion";
import { canProtect, protection, setProtection } from "../../domain/disguise/protection";
import { demoLevels, interestDemoKey, interestDemoLevel, type DemoLevel } from "../../domain/interest/demo";
import { releasePrompt } from "../../domain/updates/checks";
import { currentChannel, pendingOffer } from "../../domain/updates/updater";
import { navGlassPreview, setNavGlassPreview } from "./navPreview";
import { ScreenPreview, screenPreviews, type ScreenPreviewName } from "./ScreenPreview";
import { SeasonalPanel } from "./SeasonalPanel";
import "../../kit/settingsLinks.css";
import "./developer.css";

function Section({ title, children }: { title: string; children: ReactNode }) {
  return (
    <section className="settings-group">
      <h2 className="settings-group-title">{title}</h2>
      <Card padding="md">
        <Stack gap={2}>{children}</Stack>
      </Card>
    </section>
  );
}

const inspectors = [
  { to: "/settings/api-inspector", label: "settings.api_inspector" },
  { to: "/settings/ws-explorer", label: "settings.websocket_explorer" },
  { to: "/settings/assignments", label: "settings.assignments_feature_flags" },
];

// Previews that replay a one-off screen through its own event.
const eventPreviews = [
  { event: "tz:replay-onboarding", label: "settings.replay_onboarding" },
  { event: "qarvo:replay-inviter-prompt", label: "settings.inviter_question" },
  { event: "qarvo:replay-profile-setup", label: "settings.profile_setup" },
  { event: "tz:replay-restore-offer", label: "settings.restore_offer" },
  { event: "tz:show-legal-agreements", label: "settings.legal_agreements" },
  { event: "tz:show-account-warnings", label: "settings.account_warnings" },
  { event: "tz:show-lgbtq-risk-country", label: "settings.risk_country_warning" },
];

// Every address already made would keep the old pictures, so the page starts again.
function switchDemoPictures(on: boolean) {
  if (on) writeKey(demoPicturesKey, "1");
  else removeKey(demoPicturesKey);
  window.location.reload();
}

const demoLevelLabels: Record<DemoLevel, string> = {
  "0": "developer.interest_demo_off",
  "1": "developer.interest_demo_some",
  "2": "developer.interest_demo_page",
  "3": "developer.interest_demo_long",
};

// Made-up entries on the Interest screen, kept on this device; the screen reads it as it opens.
function InterestDemoChoice() {
  const { t } = useTranslation();
  const [level, setLevel] = useState(interestDemoLevel);
  const choose = (value: string) => {
    const next = demoLevels.find((l) => l === value) ?? "0";
    writeKey(interestDemoKey, next);
    setLevel(next);
  };
  return (
    <RadioGroup
      label={t("developer.interest_demo")}
      value={level}
      onValueChange={choose}
      options={demoLevels.map((l) => ({ value: l, label: t(demoLevelLabels[l]) }))}
    />
  );
}

// "/settings/developer": debug toggles, inspectors, diagnostics and previews.
export default function DeveloperScreen() {
  const { t } = useTranslation();
  const navigate = useNavigate();
  const { showDebugInfo, setPreferences } = usePreferences();
  const protectedOn = useStore(protection);
  const glass = useStore(navGlassPreview);
  const [protectable, setProtectable] = useState(false);
  const [exporting, setExporting] = useState(false);
  const [previewing, setPreviewing] = useState<ScreenPreviewName | null>(null);
  const closePreview = useCallback(() => setPreviewing(null), []);

  useEffect(() => {
    let live = true;
    void canProtect().then((yes) => live && setProtectable(yes));
    return () => {
      live = false;
    };
  }, []);

  const exportNow = async () => {
    setExporting(true);
    try {
      const file = await exportLogs({ appVersion: await appVersion(), otaChannel: currentChannel() });
      showToast(t("settings.saved_to_downloads_qarvo_file", { file }), "success");
    } catch (error) {
      const message = error instanceof Error ? error.message : typeof error === "string" ? error : "";
      showToast(message || t("settings.export_failed"), "error");
    } finally {
      setExporting(false);
    }
  };

  const previewOffer = async () => {
    const version = `${await appVersion()}-ota.${currentChannel()}.${Math.floor(Date.now() / 1000)}`;
    pendingOffer.set({ version, notes: null, commit: "development", preview: true });
  };

  const previewRelease = async () => {
    const running = await appVersion();
    releasePrompt.set({
      manual: false,
      running,
      newerCount: 2,
      latest: {
        name: "Qarvo v99.0.0",
        url: "https://example.invalid/releases/v99.0.0",
        draft: false,
        prerelease: false,
        publishedAt: new Date(Date.now() - 3 * 86_400_000).toISOString(),
        assets: [],
        version: "99.0.0",
        commit: null,
      },
    });
  };

  return (
    <Screen
      title={t("settings.developer")}
      data-screen="/settings/developer"
      onBack={() => void navigate("/settings")}
      toolbar={<p className="settings-link-caption">{t("settings.debug_toggles_inspectors_diagnostics_and_preview")}</p>}
    >
      <Stack gap={3}>
        <Section title={t("developer.display")}>
          <Switch
            label={t("settings.show_debug_overlays")}
            checked={showDebugInfo}
            onCheckedChange={(on) => void setPreferences({ showDebugInfo: on })}
          />
          <SeasonalPanel />
          <Switch label={t("settings.demo_profile_pictures")} checked={demoPicturesOn()} onCheckedChange={switchDemoPictures} />
          <Switch label={t("developer.ios_bottom_bar")} checked={glass} onCheckedChange={setNavGlassPreview} />
          <InterestDemoChoice />
          {protectable && (
            <Switch
              label={t("settings.screenshot_protection")}
              description={protectedOn ? t("developer.protection_on") : t("developer.protection_off")}
              checked={protectedOn}
              onCheckedChange={(on) => void setProtection(on)}
            />
          )}
        </Section>
        <section className="settings-group">
          <h2 className="settings-group-title">{t("developer.inspectors")}</h2>
          <Card padding="none">
            <ul className="settings-links">
              {inspectors.map((i) => (
                <li key={i.to}>
                  <Link className="settings-link" to={i.to}>
                    <span className="settings-link-text">{t(i.label)}</span>
                    <ChevronRight size={18} aria-hidden="true" className="settings-link-chevron" />
                  </Link>
                </li>
              ))}
            </ul>
          </Card>
        </section>
        <Section title={t("developer.diagnostics")}>
          <Button iconStart={<FileDown size={18} />} loading={exporting} onClick={() => void exportNow()}>
            {t("settings.export_logs")}
          </Button>
        </Section>
        <Section title={t("developer.previews")}>
          <div className="developer-previews">
            {eventPreviews.map((p) => (
              <Button key={p.event} size="sm" onClick={() => window.dispatchEvent(new Event(p.event))}>
                {t(p.label)}
              </Button>
            ))}
            {screenPreviews.map((p) => (
              <Button key={p.name} size="sm" onClick={() => setPreviewing(p.name)}>
                {t(p.label)}
              </Button>
            ))}
            <Button size="sm" onClick={() => void previewRelease()}>
              {t("settings.outdated_update_prompt")}
            </Button>
            <Button size="sm" onClick={() => void previewOffer()}>
              {t("settings.ota_update_prompt")}
            </Button>
          </div>
        </Section>
      </Stack>
      {previewing && <ScreenPreview key={previewing} name={previewing} onClose={closePreview} />}
    </Screen>
  );
}
