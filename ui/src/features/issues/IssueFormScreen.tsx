import { CircleCheck } from "lucide-react";
import { useEffect, useState, type FormEvent } from "react";
import { useTranslation } from "react-i18next";
import { useNavigate, useSearchParams } from "react-router";
import { callNative, insideShell } from "../../bridge/shell";
import { Button, Card, Checkbox, Field, Screen, Select, Stack, Tab, TabList, Tabs, TextArea, TextField } from "../../kit";
import { logEntries } from "../../net/logger";
import { appVersion } from "../../startup/appVersion";
import { readKey, writeKey } from "../../storage/local";
import { currentChannel } from "../../domain/updates/updater";
import { useDomainApi } from "../../domain/useDomainApi";
import { makeIssuesApi } from "../../domain/issues/api";
import { buildReport, contactPlatforms, draftProblem, lengths, platformText, showTitleCounter, type ContactPlatform, type DiagnosticLogs, type IssueKind } from "../../domain/issues/rules";
import "./issues.css";
import { errorText } from "../../net/errors";

const reporterKey = "issue_form_reporter_details";
const shellWord = "desktop";

interface Reporter {
  reporterName: string;
  reporterContact: string;
  reporterContactPlatform: ContactPlatform;
}

function storedReporter(): Reporter {
  try {
    const raw = JSON.parse(readKey(reporterKey) ?? "{}") as Partial<Reporter>;
    return {
      reporterName: typeof raw.reporterName === "string" ? raw.reporterName : "",
      reporterContact: typeof raw.reporterContact === "string" ? raw.reporterContact : "",
      reporterContactPlatform: contactPlatforms.includes(raw.reporterContactPlatform as ContactPlatform) ? (raw.reporterContactPlatform as ContactPlatform) : "Discord",
    };
  } catch {
    return { reporterName: "", reporterContact: "", reporterContactPlatform: "Discord" };
  }
}

async function osWord(): Promise<string | null> {
  if (!insideShell()) return null;
  try {
    return String(await callNative("plugin:os|platform"));
  } catch {
    return null;
  }
}

function collectLogs(platform: string): DiagnosticLogs {
  const logs = logEntries().slice(-100);
  return {
    collectedAt: new Date().toISOString(),
    runtime: insideShell() ? shellWord : "web",
    platform,
    locale: navigator.language,
    timezone: Intl.DateTimeFormat().resolvedOptions().timeZone,
    userAgent: navigator.userAgent,
    logCount: logs.length,
    logs,
  };
}

const message = (error: unknown, fallback: string) => errorText(error, fallback);

// "/settings/report-issue": a bug report or a feature request, with the reporter's
// contact and, when allowed, the app's version and its recent logs.
export default function IssueFormScreen() {
  const { t } = useTranslation();
  const navigate = useNavigate();
  const api = useDomainApi(makeIssuesApi);
  const [params] = useSearchParams();
  const bugOnly = params.get("kind") === "bug";
  const [kind, setKind] = useState<IssueKind>(params.get("kind") === "feature" ? "FEATURE" : "BUG");
  const [title, setTitle] = useState("");
  const [description, setDescription] = useState("");
  const [reporter, setReporter] = useState(storedReporter);
  const [includeAppInfo, setIncludeAppInfo] = useState(true);
  const [includeLogs, setIncludeLogs] = useState(false);
  const [problem, setProblem] = useState<string | null>(null);
  const [sending, setSending] = useState(false);
  const [sent, setSent] = useState<string | null>(null);
  const [app, setApp] = useState({ appVersion: "", platform: "", channel: currentChannel() });

  useEffect(() => {
    let live = true;
    void Promise.all([appVersion(), osWord()]).then(([version, os]) => {
      if (live) setApp((a) => ({ ...a, appVersion: version, platform: platformText(os, navigator.userAgent, insideShell()) }));
    });
    return () => {
      live = false;
    };
  }, []);

  const changeReporter = (next: Partial<Reporter>) => {
    const merged = { ...reporter, ...next };
    setReporter(merged);
    writeKey(reporterKey, JSON.stringify(merged));
  };

  const submit = async (e: FormEvent) => {
    e.preventDefault();
    const key = draftProblem({ title, description });
    if (key) return setProblem(t(key));
    setProblem(null);
    setSending(true);
    try {
      const report = buildReport(
        {
          kind,
          title,
          description,
          name: reporter.reporterName,
          contact: reporter.reporterContact,
          contactPlatform: reporter.reporterContactPlatform,
          includeAppInfo,
          includeLogs,
        },
        app,
        () => collectLogs(app.platform),
      );
      const id = await api.submitIssue(report);
      setSent(id);
      setTitle("");
      setDescription("");
    } catch (error) {
      setProblem(message(error, t("issues_form.submit_error")));
    } finally {
      setSending(false);
    }
  };

  const feature = kind === "FEATURE";
  return (
    <Screen
      title={bugOnly ? t("issues_form.report_a_bug") : t("issues_form.report_an_issue")}
      data-screen="/settings/report-issue"
      onBack={() => void navigate("/settings")}
      width="narrow"
      actions={
        <Button variant="ghost" onClick={() => void navigate("/settings/issues")}>
          {t("issues_form.view_issue_board")}
        </Button>
      }
    >
      {sent ? (
        <Card padding="lg" className="is-sent" role="status">
          <Stack gap={3} align="center">
            <CircleCheck size={40} aria-hidden="true" className="is-sent-icon" />
            <p className="is-sent-title">{t("issues_form.report_submitted_id", { id: sent })}</p>
            <p className="is-muted">{t("issues_form.thanks_you_can_follow_its_status")}</p>
            <div className="is-row">
              <Button onClick={() => void navigate("/settings/issues")}>{t("issues_form.view_issue_board")}</Button>
              <Button variant="secondary" onClick={() => setSent(null)}>
                {t("issues_form.submit_another_report")}
              </Button>
            </div>
          </Stack>
        </Card>
      ) : (
        <form onSubmit={(e) => void submit(e)} noValidate>
          <Stack gap={4}>
            <p className="is-muted">{t("issues_form.form_intro")}</p>
            {!bugOnly && (
              <Tabs value={kind} onValueChange={(v) => setKind(v === "FEATURE" ? "FEATURE" : "BUG")}>
                <TabList aria-label={t("issues_form.type")}>
                  <Tab filter value="BUG">{t("issues_form.bug")}</Tab>
                  <Tab filter value="FEATURE">{t("issues_form.feature_request")}</Tab>
                </TabList>
              </Tabs>
            )}
            <TextField
              label={t("issues_form.title")}
              value={title}
              maxLength={lengths.titleMax}
              placeholder={t(feature ? "issues_form.title_placeholder_feature" : "issues_form.title_placeholder_bug")}
              hint={showTitleCounter(title) ? t("issues_form.counter", { length: title.length, max: lengths.titleMax }) : undefined}
              onChange={(e) => setTitle(e.target.value)}
            />
            <Field
              label={t("issues_form.description")}
              hint={description ? t("issues_form.counter", { length: description.length, max: lengths.descriptionMax }) : undefined}
            >
              <TextArea
                value={description}
                rows={6}
                maxLength={lengths.descriptionMax}
                placeholder={t(feature ? "issues_form.description_placeholder_feature" : "issues_form.description_placeholder_bug")}
                onChange={(e) => setDescription(e.target.value)}
              />
            </Field>
            <TextField label={t("issues_form.your_name")} value={reporter.reporterName} maxLength={lengths.name} onChange={(e) => changeReporter({ reporterName: e.target.value })} />
            <div className="is-contact">
              <Select
                label={t("issues_form.contact_platform")}
                value={reporter.reporterContactPlatform}
                onValueChange={(v) => changeReporter({ reporterContactPlatform: v as ContactPlatform })}
                options={[
                  { value: "Discord", label: t("issues_form.discord") },
                  { value: "Telegram", label: t("issues_form.telegram") },
                  { value: "Email", label: t("issues_form.email") },
                  { value: "Other", label: t("issues_form.other") },
                ]}
              />
              <TextField
                label={t("issues_form.contact")}
                hint={t("issues_form.contact_hint")}
                value={reporter.reporterContact}
                maxLength={lengths.contact}
                onChange={(e) => changeReporter({ reporterContact: e.target.value })}
              />
            </div>
            <Checkbox label={t("issues_form.include_app_version_and_platform")} checked={includeAppInfo} onCheckedChange={(on) => setIncludeAppInfo(on === true)} />
            <Checkbox
              label={t("issues_form.include_local_app_logs")}
              description={t("issues_form.logs_hint")}
              checked={includeLogs}
              onCheckedChange={(on) => setIncludeLogs(on === true)}
            />
            <p className="is-muted is-footer-note">
              {includeAppInfo
                ? t("issues_form.app_version_on_platform_ota_otachannel", { version: app.appVersion, platform: app.platform, otaChannel: app.channel })
                : t("issues_form.app_version_and_platform_are_not")}
            </p>
            {problem && (
              <p className="is-problem" role="alert">
                {problem}
              </p>
            )}
            <Button type="submit" loading={sending}>
              {t("issues_form.submit")}
            </Button>
          </Stack>
        </form>
      )}
    </Screen>
  );
}
