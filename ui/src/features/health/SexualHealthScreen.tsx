import { useQuery, useQueryClient } from "@tanstack/react-query";
import { HeartPulse, ShieldCheck } from "lucide-react";
import { useEffect, useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { Link, useLocation, useNavigate, useSearchParams } from "react-router";
import {
  appointments,
  deleteAppointment,
  deleteStiTest,
  insertAppointment,
  insertStiTest,
  profileDb,
  setAppointmentCompletion,
  stiTests,
  updateAppointment,
  updateStiTest,
  type Appointment,
  type StiTest,
} from "../../db";
import {
  Badge,
  Button,
  Card,
  Dialog,
  EmptyState,
  ErrorState,
  Input,
  Field,
  RadioGroup,
  Screen,
  Select,
  Skeleton,
  Stack,
  Switch,
  Tab,
  TabList,
  TabPanel,
  Tabs,
  TextField,
  showToast,
} from "../../kit";
import { errorText, isProblem } from "../../net/errors";
import { useAuth } from "../../domain/auth/AuthProvider";
import { profileKeys, makeProfilesApi } from "../../domain/profiles/api";
import { settingsKeys, type Settings, type SettingsPatch, makeSettingsApi } from "../../domain/settings/api";
import { useDomainApi } from "../../domain/useDomainApi";
import { healthKeys, makeHealthApi } from "../../domain/health/api";
import { history, localDate, movesLastTested, protection, protectionKeys, quickLog, reminderTimes, roleKeys, type Dose, type DoseRole, type Encounter } from "../../domain/health/rules";
import { currentTime, deviceTimeZone, today, useNow, useTracker } from "../../domain/health/useTracker";
import { AppointmentEditor, TestEditor, appointmentKinds, testResults, testTime, testTypes } from "./LocalEditors";
import { LogEncounterDialog, ProtectionTags } from "../../domain/health/LogEncounter";
import { DeleteEverythingButton, useGiveTracking, useWithdrawTracking } from "../../domain/health/TrackingConsent";
import "../../domain/health/health.css";

const tabs = ["doses", "history", "appointments", "tests"] as const;
type HealthTab = (typeof tabs)[number];
// The reminder time is a field the settings record carries beyond what the page reads elsewhere.
type HealthPatch = NonNullable<SettingsPatch["health"]> & { prepReminderTime?: string };

function useDateText() {
  const { i18n } = useTranslation();
  return {
    dateTime: (ms: number) => new Intl.DateTimeFormat(i18n.language, { dateStyle: "medium", timeStyle: "short" }).format(new Date(ms)),
    date: (ms: number) => new Intl.DateTimeFormat(i18n.language, { dateStyle: "medium" }).format(new Date(ms)),
  };
}

// The request shown in place of the tracker's data until the person agrees to it. Entries
// the service may still hold from an earlier agreement can go without a new one.
function ConsentRequest({ profileId }: { profileId: string }) {
  const { t } = useTranslation();
  const give = useGiveTracking(profileId);
  const withdraw = useWithdrawTracking(profileId);
  const [busy, setBusy] = useState(false);
  return (
    <Card className="sh-consent">
      <h2 className="sh-heading">{t("health_consent.HEALTH_TRACKING.title")}</h2>
      <p>{t("health_consent.HEALTH_TRACKING.text")}</p>
      <p className="sh-muted">{t("sexualHealth.withdraw_note")}</p>
      <div className="sh-bar">
        <DeleteEverythingButton label={t("sexualHealth.delete_entries_stored_so_far")} disabled={busy} onDelete={withdraw} />
        <Button
          variant="primary"
          loading={busy}
          onClick={async () => {
            setBusy(true);
            await give();
            setBusy(false);
          }}
        >
          {t("sexualHealth.agree")}
        </Button>
      </div>
    </Card>
  );
}

// Under the tracked tabs while the consent stands: withdrawing it deletes every entry on
// the service, and the tabs go back to asking for it.
function WithdrawTracking({ profileId }: { profileId: string }) {
  const { t } = useTranslation();
  const withdraw = useWithdrawTracking(profileId);
  return (
    <div className="sh-withdraw">
      <p className="sh-muted">{t("sexualHealth.withdraw_tracking_hint")}</p>
      <DeleteEverythingButton label={t("sexualHealth.withdraw_consent")} onDelete={withdraw} />
    </div>
  );
}

function ListSkeleton() {
  return (
    <div aria-busy="true">
      {[0, 1, 2].map((i) => (
        <Skeleton key={i} height={48} />
      ))}
    </div>
  );
}

function PrepTab({ profileId, doses, scheme, settings }: { profileId: string; doses: Dose[]; scheme: "daily" | "on_demand"; settings: Settings | undefined }) {
  const { t } = useTranslation();
  const api = useDomainApi(makeHealthApi, makeProfilesApi, makeSettingsApi);
  const client = useQueryClient();
  const { date, dateTime } = useDateText();
  const [busy, setBusy] = useState(false);
  const now = useNow();
  const status = protection(doses, scheme, now);
  const offer = quickLog(doses, scheme, today(), now);
  const health = settings?.health;
  const stored = (health as Record<string, unknown> | null | undefined)?.prepReminderTime;
  const reminderTime = typeof stored === "string" ? stored : "09:00";

  const changeSettings = async (patch: HealthPatch) => {
    const before = client.getQueryData<Settings>(settingsKeys.mine());
    if (before) client.setQueryData<Settings>(settingsKeys.mine(), { ...before, health: { ...before.health, ...patch } });
    try {
      client.setQueryData(settingsKeys.mine(), await api.updateMySettings({ health: patch as SettingsPatch["health"] }));
    } catch (e) {
      client.setQueryData(settingsKeys.mine(), before);
      showToast(errorText(e, t("sexualHealth.that_didnt_work_please_try_again")), "error");
    }
  };

  const log = async () => {
    const role: DoseRole = offer.kind === "daily" ? "daily" : offer.role;
    const takenAt = currentTime();
    const dose: Dose = { id: crypto.randomUUID(), takenAt, scheme, role, note: null, date: localDate(takenAt) };
    setBusy(true);
    try {
      await api.putPrepDose(dose, today());
      showToast(t("sexualHealth.dose_logged"), "success");
    } catch (e) {
      showToast(isProblem(e, "conflict") && (e as { problem: Record<string, unknown> }).problem.reason === "not_needed" ? t("sexualHealth.dose_not_needed") : errorText(e, t("sexualHealth.that_didnt_work_please_try_again")), "error");
    } finally {
      setBusy(false);
      await client.invalidateQueries({ queryKey: healthKeys.doses(profileId) });
    }
  };

  const remove = async (dose: Dose) => {
    try {
      await api.deletePrepDose(dose, today());
    } catch (e) {
      showToast(errorText(e, t("sexualHealth.that_didnt_work_please_try_again")), "error");
    }
    await client.invalidateQueries({ queryKey: healthKeys.doses(profileId) });
  };

  const mine = doses.filter((d) => d.scheme === scheme).sort((a, b) => b.takenAt - a.takenAt);
  const label = offer.kind === "daily" ? t(offer.logged ? "sexualHealth.already_logged" : "sexualHealth.log_todays_dose") : t(roleKeys[offer.role]);
  return (
    <Stack gap={2}>
      <Card className="sh-status" data-state={status.state}>
        <ShieldCheck aria-hidden="true" size={28} />
        <div>
          <p className="sh-status-label" role="status">
            {t(protectionKeys[status.state])}
          </p>
          {status.since !== null && <p className="sh-muted">{t("sexualHealth.protected_since", { date: dateTime(status.since) })}</p>}
        </div>
        <Button variant="primary" loading={busy} disabled={offer.kind === "daily" && offer.logged} onClick={() => void log()}>
          {label}
        </Button>
      </Card>
      <Card>
        <Stack gap={1.5}>
          <RadioGroup
            label={t("sexualHealth.prep_scheme")}
            value={scheme}
            onValueChange={(v) => void changeSettings({ prepScheme: v as "daily" | "on_demand" })}
            options={[
              { value: "daily", label: t("sexualHealth.scheme_daily") },
              { value: "on_demand", label: t("sexualHealth.scheme_on_demand") },
            ]}
          />
          <Switch
            label={t("sexualHealth.remind_me_to_take_prep")}
            checked={health?.prepReminderEnabled === true}
            onCheckedChange={(on) => {
              if (on && typeof Notification !== "undefined" && Notification.permission === "default") void Notification.requestPermission().catch(() => undefined);
              void changeSettings(on ? { prepReminderEnabled: true, prepReminderTime: reminderTime, timeZone: deviceTimeZone() } : { prepReminderEnabled: false });
            }}
          />
          {health?.prepReminderEnabled === true && scheme === "daily" && (
            <Select
              label={t("sexualHealth.reminder_time")}
              value={reminderTime}
              onValueChange={(v) => void changeSettings({ prepReminderTime: v })}
              options={reminderTimes(reminderTime).map((v) => ({ value: v, label: v }))}
            />
          )}
        </Stack>
      </Card>
      <section aria-labelledby="sh-doses">
        <h2 id="sh-doses" className="sh-heading">
          {t("sexualHealth.doses")}
        </h2>
        {mine.length === 0 ? (
          <EmptyState icon={<HeartPulse />} title={t("sexualHealth.nothing_logged_yet")} />
        ) : (
          <ul className="sh-list">
            {mine.slice(0, 20).map((d) => (
              <li key={d.id} className="sh-row">
                <span>
                  <span className="sh-row-title">{d.role === "daily" ? t("sexualHealth.daily_dose") : t(roleKeys[d.role])}</span>
                  <span className="sh-muted">{dateTime(d.takenAt)}</span>
                </span>
                <Button size="sm" variant="ghost" onClick={() => void remove(d)} aria-label={t("sexualHealth.delete_dose_of", { date: date(d.takenAt) })}>
                  {t("sexualHealth.delete")}
                </Button>
              </li>
            ))}
          </ul>
        )}
      </section>
    </Stack>
  );
}

// Only the protection and the note of a logged encounter change afterwards.
function EncounterEditDialog({ encounter, onClose, profileId }: { encounter: Encounter | null; onClose: () => void; profileId: string }) {
  const { t } = useTranslation();
  const api = useDomainApi(makeHealthApi, makeProfilesApi, makeSettingsApi);
  const client = useQueryClient();
  const [tags, setTags] = useState<string[]>(encounter?.tags ?? []);
  const [note, setNote] = useState(encounter?.note ?? "");
  const [busy, setBusy] = useState(false);
  const run = async (work: () => Promise<unknown>) => {
    setBusy(true);
    try {
      await work();
      await client.invalidateQueries({ queryKey: healthKeys.encounters(profileId) });
      onClose();
    } catch (e) {
      showToast(errorText(e, t("sexualHealth.that_didnt_work_please_try_again")), "error");
    } finally {
      setBusy(false);
    }
  };
  return (
    <Dialog
      open={encounter !== null}
      onOpenChange={(o) => !o && onClose()}
      title={encounter?.displayName ?? ""}
      footer={
        <>
          <Button variant="danger" disabled={busy} onClick={() => encounter && void run(() => api.deleteEncounter(encounter.id))}>
            {t("sexualHealth.delete")}
          </Button>
          <Button
            variant="primary"
            loading={busy}
            onClick={() => encounter && void run(() => api.updateEncounter(encounter.id, { tags, note: note.trim() === "" ? null : note.trim() }))}
          >
            {t("sexualHealth.save")}
          </Button>
        </>
      }
    >
      <Stack gap={1.5}>
        <ProtectionTags tags={tags} onChange={setTags} />
        <TextField label={t("sexualHealth.note")} value={note} onChange={(e) => setNote(e.target.value)} />
      </Stack>
    </Dialog>
  );
}

function HistoryTab({ doses, encounters, onLog, onEdit }: { doses: Dose[]; encounters: Encounter[]; onLog: () => void; onEdit: (e: Encounter) => void }) {
  const { t } = useTranslation();
  const { dateTime } = useDateText();
  const entries = history(doses, encounters);
  return (
    <Stack gap={2}>
      <div className="sh-bar">
        <p className="sh-muted">
          {[t("sexualHealth.history.subtitle_encounters", { count: encounters.length }), t("sexualHealth.history.subtitle_doses", { count: doses.length })].join(" · ")}
        </p>
        <Button onClick={onLog}>{t("sexualHealth.log_encounter")}</Button>
      </div>
      {entries.length === 0 ? (
        <EmptyState icon={<HeartPulse />} title={t("sexualHealth.nothing_logged_yet")} />
      ) : (
        <ul className="sh-list">
          {entries.map((e) =>
            e.kind === "dose" ? (
              <li key={`d${e.dose.id}`} className="sh-row">
                <span>
                  <span className="sh-row-title">{e.dose.role === "daily" ? t("sexualHealth.daily_dose") : t(roleKeys[e.dose.role])}</span>
                  <span className="sh-muted">{dateTime(e.at)}</span>
                </span>
              </li>
            ) : (
              <li key={`e${e.encounter.id}`} className="sh-row">
                <span>
                  <span className="sh-row-title">
                    {e.encounter.conversationId ? <Link to={`/chat/${e.encounter.conversationId}`}>{e.encounter.displayName}</Link> : e.encounter.displayName}
                  </span>
                  <span className="sh-muted">{dateTime(e.at)}</span>
                </span>
                <span className="sh-row-end">
                  {e.encounter.tags.length === 0 ? (
                    <Badge tone="warning">{t("sexualHealth.unprotected")}</Badge>
                  ) : (
                    <span className="sh-muted">{e.encounter.tags.join(", ")}</span>
                  )}
                  <Button size="sm" variant="ghost" onClick={() => onEdit(e.encounter)} aria-label={t("sexualHealth.edit_encounter_with", { name: e.encounter.displayName })}>
                    {t("sexualHealth.edit")}
                  </Button>
                </span>
              </li>
            ),
          )}
        </ul>
      )}
    </Stack>
  );
}

function upcomingAndPast<T>(items: T[], now: number, at: (item: T) => number, done: (item: T) => boolean) {
  return { upcoming: items.filter((i) => at(i) >= now && !done(i)), past: items.filter((i) => at(i) < now || done(i)) };
}

// Saving a test dated after the profile's last test moves that date forward with it.
function useMoveLastTested() {
  const { t } = useTranslation();
  const api = useDomainApi(makeHealthApi, makeProfilesApi, makeSettingsApi);
  const client = useQueryClient();
  const own = useQuery({ queryKey: profileKeys.own(), queryFn: () => api.getOwnProfile() });
  return async (testedAt: number) => {
    const attributes = (own.data?.attributes ?? {}) as Record<string, unknown>;
    if (!movesLastTested(testedAt, attributes.lastTestedAt)) return;
    await api.patchOwnProfile({ attributes: { lastTestedAt: testedAt } });
    await client.invalidateQueries({ queryKey: profileKeys.own() });
    showToast(t("sexualHealth.profiles_last_tested_date_updated_too"), "success");
  };
}

// Runs a change of the device's own lists and shows the list it answers; a failure keeps
// what is shown and says so.
function useLocalList<T>(key: readonly unknown[]) {
  const { t } = useTranslation();
  const client = useQueryClient();
  return async (work: () => Promise<T[]>): Promise<boolean> => {
    try {
      client.setQueryData(key, await work());
      return true;
    } catch {
      showToast(t("sexualHealth.that_didnt_work_please_try_again"), "error");
      return false;
    }
  };
}

function AppointmentsTab({ profileId }: { profileId: string }) {
  const { t } = useTranslation();
  const { dateTime } = useDateText();
  const now = useNow();
  const key = ["health-appointments", profileId];
  const list = useQuery({ queryKey: key, queryFn: () => appointments(profileDb()) });
  const run = useLocalList<Appointment>(key);
  const [title, setTitle] = useState("");
  const [when, setWhen] = useState("");
  const [kind, setKind] = useState("sti_screening");
  const [editing, setEditing] = useState<Appointment | null>(null);
  const add = () =>
    run(async () => {
      const result = await insertAppointment(profileDb(), { id: crypto.randomUUID(), title: title.trim(), scheduledAt: new Date(when).getTime(), kind, location: null, note: null });
      setTitle("");
      return result;
    });
  if (!list.data) return <ListSkeleton />;
  const { upcoming, past } = upcomingAndPast(list.data, now, (a) => a.scheduledAt, (a) => a.completedAt !== null);
  const rows = (items: Appointment[]) => (
    <ul className="sh-list">
      {items.map((a) => (
        <li key={a.id} className="sh-row">
          <span>
            <span className="sh-row-title">{a.title}</span>
            <span className="sh-muted">{[dateTime(a.scheduledAt), a.location].filter(Boolean).join(" · ")}</span>
          </span>
          <span className="sh-row-end">
            <Button size="sm" variant="ghost" onClick={() => void run(() => setAppointmentCompletion(profileDb(), a.id, a.completedAt === null ? currentTime() : null))}>
              {a.completedAt === null ? t("sexualHealth.mark_done") : t("sexualHealth.mark_as_not_done")}
            </Button>
            <Button size="sm" variant="ghost" onClick={() => setEditing(a)} aria-label={t("sexualHealth.edit_appointment_named", { title: a.title })}>
              {t("sexualHealth.edit")}
            </Button>
          </span>
        </li>
      ))}
    </ul>
  );
  return (
    <Stack gap={2}>
      <Card>
        <form
          className="sh-form"
          onSubmit={(e) => {
            e.preventDefault();
            void add();
          }}
        >
          <TextField label={t("sexualHealth.appointment_title")} value={title} onChange={(e) => setTitle(e.target.value)} />
          <Field label={t("sexualHealth.when")}>
            <Input type="datetime-local" value={when} onChange={(e) => setWhen(e.target.value)} />
          </Field>
          <Select label={t("sexualHealth.kind")} value={kind} onValueChange={setKind} options={appointmentKinds.map((k) => ({ value: k, label: t(`sexualHealth.kinds.${k}`) }))} />
          <Button type="submit" variant="primary" disabled={title.trim() === "" || when === ""}>
            {t("sexualHealth.add_appointment")}
          </Button>
        </form>
      </Card>
      <h2 className="sh-heading">{t("sexualHealth.upcoming")}</h2>
      {upcoming.length === 0 ? <p className="sh-muted">{t("sexualHealth.nothing_logged_yet")}</p> : rows(upcoming)}
      {past.length > 0 && (
        <>
          <h2 className="sh-heading">{t("sexualHealth.past")}</h2>
          {rows(past)}
        </>
      )}
      {editing && (
        <AppointmentEditor
          key={editing.id}
          appointment={editing}
          onClose={() => setEditing(null)}
          onSave={async (a) => (await run(() => updateAppointment(profileDb(), a))) && setEditing(null)}
          onDelete={async () => (await run(() => deleteAppointment(profileDb(), editing.id))) && setEditing(null)}
        />
      )}
    </Stack>
  );
}

function TestsTab({ profileId }: { profileId: string }) {
  const { t } = useTranslation();
  const { date } = useDateText();
  const key = ["health-tests", profileId];
  const list = useQuery({ queryKey: key, queryFn: () => stiTests(profileDb()) });
  const run = useLocalList<StiTest>(key);
  const moveLastTested = useMoveLastTested();
  const [when, setWhen] = useState("");
  const [type, setType] = useState("full_panel");
  const [result, setResult] = useState("pending");
  const [editing, setEditing] = useState<StiTest | null>(null);
  // The test is kept first; the profile's date follows only once it is.
  const save = async (work: () => Promise<StiTest[]>, testedAt: number) => {
    if (!(await run(work))) return false;
    try {
      await moveLastTested(testedAt);
    } catch (e) {
      showToast(errorText(e, t("sexualHealth.that_didnt_work_please_try_again")), "error");
    }
    return true;
  };
  const add = () => {
    const testedAt = testTime(when);
    return save(() => insertStiTest(profileDb(), { id: crypto.randomUUID(), testedAt, testType: type, result, note: null }), testedAt);
  };
  if (!list.data) return <ListSkeleton />;
  return (
    <Stack gap={2}>
      <Card>
        <form
          className="sh-form"
          onSubmit={(e) => {
            e.preventDefault();
            void add();
          }}
        >
          <Field label={t("sexualHealth.date")}>
            <Input type="date" value={when} onChange={(e) => setWhen(e.target.value)} />
          </Field>
          <Select label={t("sexualHealth.test_type")} value={type} onValueChange={setType} options={testTypes.map((k) => ({ value: k, label: t(`sexualHealth.test_types.${k}`) }))} />
          <Select label={t("sexualHealth.result")} value={result} onValueChange={setResult} options={testResults.map((k) => ({ value: k, label: t(`sexualHealth.results.${k}`) }))} />
          <Button type="submit" variant="primary" disabled={when === ""}>
            {t("sexualHealth.add_test")}
          </Button>
        </form>
      </Card>
      {list.data.length === 0 ? (
        <EmptyState icon={<HeartPulse />} title={t("sexualHealth.nothing_logged_yet")} />
      ) : (
        <ul className="sh-list">
          {list.data.map((s) => {
            const type = t(`sexualHealth.test_types.${s.testType}`, { defaultValue: s.testType });
            return (
              <li key={s.id} className="sh-row">
                <span>
                  <span className="sh-row-title">{type}</span>
                  <span className="sh-muted">{[date(s.testedAt), s.note].filter(Boolean).join(" · ")}</span>
                </span>
                <span className="sh-row-end">
                  <span className="sh-muted">{t(`sexualHealth.results.${s.result}`, { defaultValue: s.result })}</span>
                  <Button size="sm" variant="ghost" onClick={() => setEditing(s)} aria-label={t("sexualHealth.edit_test_of", { test: type, date: date(s.testedAt) })}>
                    {t("sexualHealth.edit")}
                  </Button>
                </span>
              </li>
            );
          })}
        </ul>
      )}
      {editing && (
        <TestEditor
          key={editing.id}
          test={editing}
          onClose={() => setEditing(null)}
          onSave={async (s) => (await save(() => updateStiTest(profileDb(), s), s.testedAt)) && setEditing(null)}
          onDelete={async () => (await run(() => deleteStiTest(profileDb(), editing.id))) && setEditing(null)}
        />
      )}
    </Stack>
  );
}

// The personal health tracker: PrEP doses and protection, the history of doses and
// encounters, and the appointments and tests kept on this device only.
export default function SexualHealthScreen() {
  const { t } = useTranslation();
  const navigate = useNavigate();
  const location = useLocation();
  const [params, setParams] = useSearchParams();
  const { userId } = useAuth();
  const profileId = userId ?? "";
  const tracker = useTracker(profileId);
  const client = useQueryClient();
  const api = useDomainApi(makeHealthApi, makeProfilesApi, makeSettingsApi);
  const [logging, setLogging] = useState(false);
  const [editing, setEditing] = useState<Encounter | null>(null);
  const tab: HealthTab = tabs.includes(params.get("tab") as HealthTab) ? (params.get("tab") as HealthTab) : "history";
  const fromInbox = (location.state as { from?: string } | null)?.from === "inbox";

  // While reminders are on, the service sends them in the device's time zone.
  const health = tracker.settings.data?.health;
  useEffect(() => {
    if (health?.prepReminderEnabled !== true) return;
    const zone = deviceTimeZone();
    if (health.timeZone === zone) return;
    api
      .updateMySettings({ health: { timeZone: zone } })
      .then((answer) => client.setQueryData(settingsKeys.mine(), answer))
      .catch(() => undefined);
  }, [health?.prepReminderEnabled, health?.timeZone, client, api]);

  const doses = tracker.doses.data ?? [];
  const encounters = tracker.encounters.data ?? [];
  const now = useNow();
  const status = protection(doses, tracker.scheme, now);
  const failed = tracker.doses.isError || tracker.encounters.isError;
  const retry = () => {
    void tracker.doses.refetch();
    void tracker.encounters.refetch();
  };

  const tracked = (content: ReactNode) => {
    if (tracker.accepted.isError) return <ErrorState title={t("sexualHealth.that_didnt_work_please_try_again")} onRetry={() => void tracker.accepted.refetch()} />;
    if (!tracker.accepted.data) return <ListSkeleton />;
    if (!tracker.tracking) return <ConsentRequest profileId={profileId} />;
    if (failed) return <ErrorState title={t("sexualHealth.that_didnt_work_please_try_again")} onRetry={retry} retrying={tracker.doses.isFetching} />;
    if (!tracker.doses.data || !tracker.encounters.data) return <ListSkeleton />;
    return (
      <Stack gap={3}>
        {content}
        <WithdrawTracking profileId={profileId} />
      </Stack>
    );
  };

  const badge = tracker.tracking && tracker.doses.data && status.state !== "unknown" && (
    <Badge tone={status.state === "protected" ? "success" : "warning"} aria-label={t(protectionKeys[status.state])} dot />
  );

  return (
    <Screen title={t("sexualHealth.title")} data-screen="/settings/sexual-health" onBack={() => navigate(fromInbox ? "/chat" : "/settings")}>
      <Tabs value={tab} onValueChange={(v) => setParams({ tab: v }, { replace: true })}>
        <TabList aria-label={t("sexualHealth.title")}>
          <Tab value="doses">
            {t("sexualHealth.tabs.prep")} {badge}
          </Tab>
          <Tab value="history">{t("sexualHealth.tabs.history")}</Tab>
          <Tab value="appointments">{t("sexualHealth.tabs.appointments")}</Tab>
          <Tab value="tests">{t("sexualHealth.tabs.tests")}</Tab>
        </TabList>
        <TabPanel value="doses">{tracked(<PrepTab profileId={profileId} doses={doses} scheme={tracker.scheme} settings={tracker.settings.data} />)}</TabPanel>
        <TabPanel value="history">{tracked(<HistoryTab doses={doses} encounters={encounters} onLog={() => setLogging(true)} onEdit={setEditing} />)}</TabPanel>
        <TabPanel value="appointments">
          <AppointmentsTab profileId={profileId} />
        </TabPanel>
        <TabPanel value="tests">
          <TestsTab profileId={profileId} />
        </TabPanel>
      </Tabs>
      {editing && <EncounterEditDialog key={editing.id} encounter={editing} onClose={() => setEditing(null)} profileId={profileId} />}
      {logging && <LogEncounterDialog onClose={() => setLogging(false)} />}
    </Screen>
  );
}
