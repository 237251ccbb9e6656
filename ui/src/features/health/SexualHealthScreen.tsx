import { useQuery, useQueryClient } from "@tanstack/react-query";
import { HeartPulse, ShieldCheck } from "lucide-react";
import { useEffect, useMemo, useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { Link, useLocation, useNavigate, useSearchParams } from "react-router";
import { appointments, insertAppointment, insertStiTest, profileDb, setAppointmentCompletion, stiTests } from "../../db";
import {
  Badge,
  Button,
  Card,
  Checkbox,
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
import { pageServiceDeps } from "../../net/domain";
import { errorText, isProblem } from "../../net/errors";
import { useAuth } from "../auth/AuthProvider";
import { makeChatApi } from "../chat/api";
import { legalKeys } from "../legal/api";
import { profileKeys } from "../profiles/api";
import { settingsKeys, type Settings, type SettingsPatch } from "../settings/api";
import { useServiceApi } from "../serviceApi";
import { healthKeys } from "./api";
import { history, localDate, movesLastTested, protection, protectionKeys, quickLog, reminderTimes, roleKeys, type Dose, type DoseRole, type Encounter } from "./rules";
import { currentTime, deviceTimeZone, today, useNow, useTracker } from "./useTracker";
import "./health.css";

const tabs = ["doses", "history", "appointments", "tests"] as const;
type HealthTab = (typeof tabs)[number];
// The reminder time is a field the settings record carries beyond what the page reads elsewhere.
type HealthPatch = NonNullable<SettingsPatch["health"]> & { prepReminderTime?: string };
const protectionTags = ["PrEP", "Doxy-PEP", "Condom"] as const;

function useDateText() {
  const { i18n } = useTranslation();
  return {
    dateTime: (ms: number) => new Intl.DateTimeFormat(i18n.language, { dateStyle: "medium", timeStyle: "short" }).format(new Date(ms)),
    date: (ms: number) => new Intl.DateTimeFormat(i18n.language, { dateStyle: "medium" }).format(new Date(ms)),
  };
}

// The request shown in place of the tracker's data until the person agrees to it.
function ConsentRequest({ profileId }: { profileId: string }) {
  const { t } = useTranslation();
  const api = useServiceApi();
  const client = useQueryClient();
  const [busy, setBusy] = useState(false);
  const agree = async () => {
    setBusy(true);
    try {
      client.setQueryData(legalKeys.accepted(profileId), await api.giveHealthConsents(["HEALTH_TRACKING"]));
    } catch (e) {
      showToast(errorText(e, t("sexualHealth.that_didnt_work_please_try_again")), "error");
    } finally {
      setBusy(false);
    }
  };
  // Entries the service may still hold from an earlier agreement go without a new one.
  const removeStored = async () => {
    setBusy(true);
    try {
      await api.withdrawHealthTracking();
      client.removeQueries({ queryKey: ["doses"] });
      client.removeQueries({ queryKey: ["encounters"] });
      showToast(t("sexualHealth.consent_withdrawn_your_entries_were_deleted"), "success");
    } catch (e) {
      showToast(errorText(e, t("sexualHealth.that_didnt_work_please_try_again")), "error");
    } finally {
      setBusy(false);
    }
  };
  return (
    <Card className="sh-consent">
      <h2 className="sh-heading">{t("health_consent.HEALTH_TRACKING.title")}</h2>
      <p>{t("health_consent.HEALTH_TRACKING.text")}</p>
      <p className="sh-muted">{t("sexualHealth.withdraw_note")}</p>
      <div className="sh-bar">
        <Button variant="ghost" disabled={busy} onClick={() => void removeStored()}>
          {t("sexualHealth.delete_entries_stored_so_far")}
        </Button>
        <Button variant="primary" loading={busy} onClick={() => void agree()}>
          {t("sexualHealth.agree")}
        </Button>
      </div>
    </Card>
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
  const api = useServiceApi();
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

interface Person {
  profileId: string | null;
  displayName: string;
  conversationId: string | null;
  imageHash: string | null;
}

// The people of the one-to-one chats, for choosing whom an encounter was with.
function useChatPeople(enabled: boolean, ownId: string) {
  const chat = useMemo(() => makeChatApi(pageServiceDeps), []);
  return useQuery({
    queryKey: ["health-chat-people", ownId],
    enabled,
    staleTime: 60_000,
    queryFn: async (): Promise<Person[]> =>
      (await chat.listConversations()).items.flatMap((c) => {
        if (c.group) return [];
        const other = c.participants.find((p) => String(p.profileId) !== ownId) as Record<string, unknown> | undefined;
        if (!other) return [];
        const name = typeof other.displayName === "string" && other.displayName !== "" ? other.displayName : c.name;
        const hash = typeof other.primaryMediaHash === "string" ? other.primaryMediaHash : null;
        return name ? [{ profileId: String(other.profileId), displayName: name, conversationId: c.id, imageHash: hash }] : [];
      }),
  });
}

function EncounterDialog({ open, onOpenChange, profileId, prepProtected }: { open: boolean; onOpenChange: (o: boolean) => void; profileId: string; prepProtected: boolean }) {
  const { t } = useTranslation();
  const api = useServiceApi();
  const client = useQueryClient();
  const people = useChatPeople(open, profileId);
  const [search, setSearch] = useState("");
  const [person, setPerson] = useState<Person | null>(null);
  const [name, setName] = useState("");
  const [when, setWhen] = useState(() => {
    const now = new Date(currentTime());
    return new Date(now.getTime() - now.getTimezoneOffset() * 60_000).toISOString().slice(0, 16);
  });
  const [tags, setTags] = useState<string[]>(() => (prepProtected ? ["PrEP"] : []));
  const [note, setNote] = useState("");
  const [busy, setBusy] = useState(false);

  const chosen = person ?? (name.trim() === "" ? null : { profileId: null, displayName: name.trim(), conversationId: null, imageHash: null });
  const matches = (people.data ?? []).filter((p) => p.displayName.toLowerCase().includes(search.trim().toLowerCase())).slice(0, 8);
  const save = async () => {
    if (!chosen) return;
    setBusy(true);
    try {
      const occurredAt = when ? new Date(when).getTime() : currentTime();
      const trimmed = note.trim();
      await api.logEncounter({
        occurredAt,
        profileId: chosen.profileId,
        displayName: chosen.displayName,
        tags,
        note: trimmed === "" ? null : trimmed,
        conversationId: chosen.conversationId,
      });
      await client.invalidateQueries({ queryKey: healthKeys.encounters(profileId) });
      onOpenChange(false);
    } catch (e) {
      showToast(errorText(e, t("sexualHealth.could_not_log_this_encounter")), "error");
    } finally {
      setBusy(false);
    }
  };
  return (
    <Dialog
      open={open}
      onOpenChange={onOpenChange}
      title={t("sexualHealth.log_encounter")}
      footer={
        <Button variant="primary" loading={busy} disabled={chosen === null} onClick={() => void save()}>
          {t("sexualHealth.save")}
        </Button>
      }
    >
      <Stack gap={1.5}>
        <TextField label={t("sexualHealth.search_chats")} type="search" value={search} onChange={(e) => setSearch(e.target.value)} />
        {matches.length > 0 && (
          <RadioGroup
            label={t("sexualHealth.who")}
            hideLabel
            value={person?.conversationId ?? ""}
            onValueChange={(v) => {
              setPerson(matches.find((m) => m.conversationId === v) ?? null);
              setName("");
            }}
            options={matches.map((m) => ({ value: m.conversationId ?? "", label: m.displayName }))}
          />
        )}
        <TextField
          label={t("sexualHealth.someone_not_listed")}
          value={name}
          onChange={(e) => {
            setName(e.target.value);
            setPerson(null);
          }}
        />
        <Field label={t("sexualHealth.when")}>
          <Input type="datetime-local" value={when} onChange={(e) => setWhen(e.target.value)} />
        </Field>
        <fieldset className="sh-tags">
          <legend>{t("sexualHealth.protection")}</legend>
          {protectionTags.map((tag) => (
            <Checkbox
              key={tag}
              label={tag === "Condom" ? t("sexualHealth.condom") : tag}
              checked={tags.includes(tag)}
              onCheckedChange={(on) => setTags((old) => (on === true ? [...old, tag] : old.filter((x) => x !== tag)))}
            />
          ))}
        </fieldset>
        <TextField label={t("sexualHealth.note")} value={note} onChange={(e) => setNote(e.target.value)} />
      </Stack>
    </Dialog>
  );
}

// Only the protection and the note of a logged encounter change afterwards.
function EncounterEditDialog({ encounter, onClose, profileId }: { encounter: Encounter | null; onClose: () => void; profileId: string }) {
  const { t } = useTranslation();
  const api = useServiceApi();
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
        <fieldset className="sh-tags">
          <legend>{t("sexualHealth.protection")}</legend>
          {protectionTags.map((tag) => (
            <Checkbox
              key={tag}
              label={tag === "Condom" ? t("sexualHealth.condom") : tag}
              checked={tags.includes(tag)}
              onCheckedChange={(on) => setTags((old) => (on === true ? [...old, tag] : old.filter((x) => x !== tag)))}
            />
          ))}
        </fieldset>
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

function AppointmentsTab({ profileId }: { profileId: string }) {
  const { t } = useTranslation();
  const client = useQueryClient();
  const { dateTime } = useDateText();
  const now = useNow();
  const key = ["health-appointments", profileId];
  const list = useQuery({ queryKey: key, queryFn: () => appointments(profileDb()) });
  const [title, setTitle] = useState("");
  const [when, setWhen] = useState("");
  const [kind, setKind] = useState("sti_screening");
  const run = async (work: () => Promise<unknown>) => {
    try {
      client.setQueryData(key, await work());
    } catch {
      showToast(t("sexualHealth.that_didnt_work_please_try_again"), "error");
    }
  };
  const add = () =>
    run(async () => {
      const result = await insertAppointment(profileDb(), { id: crypto.randomUUID(), title: title.trim(), scheduledAt: new Date(when).getTime(), kind, location: null, note: null });
      setTitle("");
      return result;
    });
  if (!list.data) return <ListSkeleton />;
  const { upcoming, past } = upcomingAndPast(list.data, now, (a) => a.scheduledAt, (a) => a.completedAt !== null);
  const rows = (items: typeof list.data) => (
    <ul className="sh-list">
      {items.map((a) => (
        <li key={a.id} className="sh-row">
          <span>
            <span className="sh-row-title">{a.title}</span>
            <span className="sh-muted">{dateTime(a.scheduledAt)}</span>
          </span>
          <Button size="sm" variant="ghost" onClick={() => void run(() => setAppointmentCompletion(profileDb(), a.id, a.completedAt === null ? currentTime() : null))}>
            {a.completedAt === null ? t("sexualHealth.mark_done") : t("sexualHealth.mark_as_not_done")}
          </Button>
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
          <Select
            label={t("sexualHealth.kind")}
            value={kind}
            onValueChange={setKind}
            options={["prep_followup", "sti_screening", "other"].map((k) => ({ value: k, label: t(`sexualHealth.kinds.${k}`) }))}
          />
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
    </Stack>
  );
}

function TestsTab({ profileId }: { profileId: string }) {
  const { t } = useTranslation();
  const api = useServiceApi();
  const client = useQueryClient();
  const { date } = useDateText();
  const key = ["health-tests", profileId];
  const list = useQuery({ queryKey: key, queryFn: () => stiTests(profileDb()) });
  const own = useQuery({ queryKey: profileKeys.own(), queryFn: () => api.getOwnProfile() });
  const [when, setWhen] = useState("");
  const [type, setType] = useState("full_panel");
  const [result, setResult] = useState("pending");
  const add = async () => {
    try {
      const testedAt = new Date(`${when}T12:00`).getTime();
      client.setQueryData(key, await insertStiTest(profileDb(), { id: crypto.randomUUID(), testedAt, testType: type, result, note: null }));
      const attributes = (own.data?.attributes ?? {}) as Record<string, unknown>;
      if (movesLastTested(testedAt, attributes.lastTestedAt)) {
        await api.patchOwnProfile({ attributes: { lastTestedAt: testedAt } });
        await client.invalidateQueries({ queryKey: profileKeys.own() });
        showToast(t("sexualHealth.profiles_last_tested_date_updated_too"), "success");
      }
    } catch {
      showToast(t("sexualHealth.that_didnt_work_please_try_again"), "error");
    }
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
          <Select
            label={t("sexualHealth.test_type")}
            value={type}
            onValueChange={setType}
            options={["full_panel", "hiv", "chlamydia", "gonorrhea", "syphilis", "other"].map((k) => ({ value: k, label: t(`sexualHealth.test_types.${k}`) }))}
          />
          <Select
            label={t("sexualHealth.result")}
            value={result}
            onValueChange={setResult}
            options={["pending", "negative", "positive"].map((k) => ({ value: k, label: t(`sexualHealth.results.${k}`) }))}
          />
          <Button type="submit" variant="primary" disabled={when === ""}>
            {t("sexualHealth.add_test")}
          </Button>
        </form>
      </Card>
      {list.data.length === 0 ? (
        <EmptyState icon={<HeartPulse />} title={t("sexualHealth.nothing_logged_yet")} />
      ) : (
        <ul className="sh-list">
          {list.data.map((s) => (
            <li key={s.id} className="sh-row">
              <span>
                <span className="sh-row-title">{t(`sexualHealth.test_types.${s.testType}`, { defaultValue: s.testType })}</span>
                <span className="sh-muted">{date(s.testedAt)}</span>
              </span>
              <span className="sh-muted">{t(`sexualHealth.results.${s.result}`, { defaultValue: s.result })}</span>
            </li>
          ))}
        </ul>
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
  const api = useServiceApi();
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
    return content;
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
      {logging && <EncounterDialog open onOpenChange={setLogging} profileId={profileId} prepProtected={status.state === "protected"} />}
    </Screen>
  );
}
