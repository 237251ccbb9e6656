import { RefreshCw } from "lucide-react";
import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { insideShell, invoke } from "../../bridge/shell";
import { Button, Card, Select, Stack, Switch, TextField, showToast } from "../../kit";
import { useAppVersion } from "../../startup/appVersion";
import { bundleVersionParts } from "./rules";
import "./updates.css";
import { channelName, manualCheck, switchChannel, switchToContributor } from "./checks";
import { autoInstallEnabled, checksEnabled, currentBundle, currentChannel, setAutoInstall, setChecksEnabled } from "./updater";

const shortCommit = (commit: string | null) => (commit ? commit.slice(0, 7) : null);

// The update group of the settings home.
export function UpdateSection() {
  const { t } = useTranslation();
  const version = useAppVersion();
  const [commit, setCommit] = useState<string | null>(null);
  const [bundle, setBundle] = useState<string | null>(null);
  const [checks, setChecks] = useState(checksEnabled);
  const [auto, setAuto] = useState(autoInstallEnabled);
  const [channel, setChannel] = useState(currentChannel);
  const [checking, setChecking] = useState(false);
  const [code, setCode] = useState("");
  const [joining, setJoining] = useState(false);

  useEffect(() => {
    if (!insideShell()) return;
    let live = true;
    invoke("app_commit_hash").then(
      (c) => live && typeof c === "string" && setCommit(c),
      () => {},
    );
    currentBundle().then(
      (b) => live && setBundle(b.version),
      () => {},
    );
    return () => {
      live = false;
    };
  }, []);

  const check = async () => {
    setChecking(true);
    try {
      const outcome = await manualCheck();
      if ("toast" in outcome) showToast(outcome.toast, outcome.kind, outcome.durationMs);
    } finally {
      setChecking(false);
    }
  };

  const changeChannel = async (next: string) => {
    const previous = channel;
    setChannel(next);
    const outcome = await switchChannel(next, () => window.location.reload());
    if ("toast" in outcome) {
      showToast(outcome.toast, outcome.kind);
      if (outcome.kind === "error") setChannel(previous);
    }
  };

  const joinContributor = async () => {
    setJoining(true);
    try {
      const outcome = await switchToContributor(code, () => window.location.reload());
      if ("toast" in outcome) showToast(outcome.toast, outcome.kind);
    } finally {
      setJoining(false);
    }
  };

  const bundleText = bundle ? bundleVersionParts(bundle).shown : t("ota_prompt.built_in");
  const channelOptions = [
    { value: "main", label: channelName("main") },
    { value: "development", label: channelName("development") },
    ...(channel !== "main" && channel !== "development" ? [{ value: channel, label: channelName(channel) }] : []),
  ];

  return (
    <section className="settings-group" aria-labelledby="settings-updates-title">
      <h2 id="settings-updates-title" className="settings-group-title">
        {t("settings.check_updates")}
      </h2>
      <Card padding="md">
        <Stack gap={2}>
          <div className="settings-versions">
            <p data-testid="app-version">
              {t("settings.app_version", { version })}
              {shortCommit(commit) && <code> · {shortCommit(commit)}</code>}
            </p>
            <p data-testid="frontend-version">{t("settings.frontend_version", { version: bundleText })}</p>
          </div>
          <Button iconStart={<RefreshCw size={18} />} loading={checking} onClick={() => void check()}>
            {t("settings.check_updates")}
          </Button>
          <Switch
            label={t("settings.update_checks")}
            checked={checks}
            onCheckedChange={(on) => {
              setChecksEnabled(on);
              setChecks(on);
            }}
          />
          {checks && (
            <Switch
              label={t("settings.auto_update")}
              checked={auto}
              onCheckedChange={(on) => {
                setAutoInstall(on);
                setAuto(on);
              }}
            />
          )}
          <Select label={t("settings.update_channel")} value={channel} onValueChange={(v) => void changeChannel(v)} options={channelOptions} />
          <form
            className="settings-contributor"
            onSubmit={(e) => {
              e.preventDefault();
              void joinContributor();
            }}
          >
            <TextField
              label={t("settings.contributor.code")}
              value={code}
              autoCapitalize="off"
              spellCheck={false}
              onChange={(e) => setCode(e.target.value)}
            />
            <Button type="submit" loading={joining} disabled={code.trim() === ""}>
              {t("settings.contributor.join")}
            </Button>
          </form>
        </Stack>
      </Card>
    </section>
  );
}
