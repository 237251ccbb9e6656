// The tracker's pure rules: how protected the chosen PrEP scheme leaves the person, which
// dose the quick log offers, the local calendar dates doses are filed under, the merged
// history, and when the test prompt shows. Times are Unix ms throughout.

export type Scheme = "daily" | "on_demand";
export type DoseRole = "daily" | "loading" | "plus24" | "plus48";
export type Protection = "unknown" | "unprotected" | "building" | "protected";

export interface Dose {
  id: string;
  takenAt: number;
  scheme: Scheme;
  role: DoseRole;
  note: string | null;
  date: string;
}

export interface Encounter {
  id: string;
  occurredAt: number;
  profileId: string | null;
  displayName: string;
  tags: string[];
  note: string | null;
  conversationId: string | null;
}

export interface ProtectionStatus {
  state: Protection;
  // When the protection began, for "protected".
  since: number | null;
}

const hour = 3_600_000;
const day = 24 * hour;

// The year-month-day of `ms` on the calendar of `timeZone` (the device's when absent).
export function localDate(ms: number, timeZone?: string): string {
  const parts = new Intl.DateTimeFormat("en-US", { timeZone, year: "numeric", month: "2-digit", day: "2-digit" }).formatToParts(new Date(ms));
  const part = (type: string) => parts.find((p) => p.type === type)?.value ?? "";
  return `${part("year").padStart(4, "0")}-${part("month")}-${part("day")}`;
}

// The value a datetime-local field shows for a moment: the local date and the 24-hour time.
export function localDateTime(ms: number, timeZone?: string): string {
  const parts = new Intl.DateTimeFormat("en-US", { timeZone, hour: "2-digit", minute: "2-digit", hourCycle: "h23" }).formatToParts(new Date(ms));
  const part = (type: string) => parts.find((p) => p.type === type)?.value ?? "";
  return `${localDate(ms, timeZone)}T${part("hour")}:${part("minute")}`;
}

const ofScheme = (doses: readonly Dose[], scheme: Scheme) => doses.filter((d) => d.scheme === scheme).sort((a, b) => a.takenAt - b.takenAt);

function dailyProtection(doses: readonly Dose[], now: number): ProtectionStatus {
  const taken = ofScheme(doses, "daily");
  if (taken.length === 0) return { state: "unknown", since: null };
  const last = taken.length - 1;
  if (now - taken[last].takenAt > 48 * hour) return { state: "unprotected", since: null };
  // Counted from the latest dose backwards; one long gap is forgiven once.
  let streak = 1;
  let seventh: number | null = null;
  let forgiven = false;
  for (let i = last; i > 0; i--) {
    const gap = (taken[i].takenAt - taken[i - 1].takenAt) / hour;
    if (gap >= 20 && gap <= 36) {
      streak++;
      if (streak === 7) seventh = taken[i - 1].takenAt;
    } else if (gap > 36 && gap <= 72 && !forgiven) forgiven = true;
    else break;
  }
  return streak >= 7 ? { state: "protected", since: seventh } : { state: "building", since: null };
}

export interface OnDemandEvent {
  loading: Dose;
  plus24: Dose | null;
  plus48: Dose | null;
}

// Each loading dose opens an event; a follow-up dose joins the latest one when it came
// within 72 h of its loading dose.
export function onDemandEvents(doses: readonly Dose[]): OnDemandEvent[] {
  const events: OnDemandEvent[] = [];
  for (const dose of ofScheme(doses, "on_demand")) {
    if (dose.role === "loading") events.push({ loading: dose, plus24: null, plus48: null });
    else if (dose.role === "plus24" || dose.role === "plus48") {
      const latest = events.at(-1);
      if (latest && dose.takenAt - latest.loading.takenAt <= 72 * hour) latest[dose.role] = dose;
    }
  }
  return events;
}

function onDemandProtection(doses: readonly Dose[], now: number): ProtectionStatus {
  const event = onDemandEvents(doses).at(-1);
  if (!event) return { state: "unknown", since: null };
  const l = event.loading.takenAt;
  if (now < l + 2 * hour) return { state: "building", since: null };
  if (event.plus48) return now < event.plus48.takenAt + day ? { state: "protected", since: l + 2 * hour } : { state: "unknown", since: null };
  const overdue = (!event.plus24 && now >= l + 30 * hour) || now >= l + 54 * hour;
  if (overdue) return { state: now > l + 72 * hour ? "unprotected" : "building", since: null };
  return { state: "protected", since: l + 2 * hour };
}

export function protection(doses: readonly Dose[], scheme: Scheme, now: number): ProtectionStatus {
  return scheme === "daily" ? dailyProtection(doses, now) : onDemandProtection(doses, now);
}

export const protectionKeys: Record<Protection, string> = {
  unknown: "sexualHealth.not_tracked_yet",
  unprotected: "sexualHealth.not_protected",
  building: "sexualHealth.building",
  protected: "sexualHealth.protected",
};

export type QuickLog = { kind: "daily"; logged: boolean } | { kind: "on_demand"; role: Exclude<DoseRole, "daily"> };

// What the quick log button offers. An on-demand event past its 72 h window takes no more
// follow-up doses, so a new loading dose is offered rather than one that would not count.
export function quickLog(doses: readonly Dose[], scheme: Scheme, today: string, now: number): QuickLog {
  if (scheme === "daily") return { kind: "daily", logged: doses.some((d) => d.scheme === "daily" && d.date === today) };
  const event = onDemandEvents(doses).at(-1);
  if (!event || event.plus48 || now - event.loading.takenAt > 72 * hour) return { kind: "on_demand", role: "loading" };
  return { kind: "on_demand", role: event.plus24 ? "plus48" : "plus24" };
}

export const roleKeys: Record<Exclude<DoseRole, "daily">, string> = {
  loading: "sexualHealth.loading_dose_2_pills",
  plus24: "sexualHealth.plus_24h_dose",
  plus48: "sexualHealth.plus_48h_dose",
};

export type HistoryEntry = { kind: "dose"; at: number; dose: Dose } | { kind: "encounter"; at: number; encounter: Encounter };

export function history(doses: readonly Dose[], encounters: readonly Encounter[]): HistoryEntry[] {
  return [
    ...doses.map((dose): HistoryEntry => ({ kind: "dose", at: dose.takenAt, dose })),
    ...encounters.map((encounter): HistoryEntry => ({ kind: "encounter", at: encounter.occurredAt, encounter })),
  ].sort((a, b) => b.at - a.at);
}

// ---- the test prompt

const averageMonth = 30.44 * day;

export function testDue(lastTestedAt: number | null, now: number): boolean {
  return lastTestedAt !== null && now - lastTestedAt >= 3 * averageMonth;
}

export const skipStarts = 10;

// One start of the signed-in screens with the stored skip count: the count to store and
// whether the prompt stays away this time.
export function afterStart(count: number | null): { count: number | null; suppressed: boolean } {
  if (count === null || count <= 0) return { count: null, suppressed: false };
  const left = count - 1;
  return { count: left > 0 ? left : null, suppressed: left > 0 };
}

// The first instant of a "YYYY-MM" month in UTC, as the profile stores a test date.
export function monthStartUtc(month: string): number {
  const [y, m] = month.split("-").map(Number);
  return Date.UTC(y, m - 1, 1);
}

export function utcMonth(ms: number): string {
  const d = new Date(ms);
  return `${d.getUTCFullYear()}-${String(d.getUTCMonth() + 1).padStart(2, "0")}`;
}

// A saved test moves the profile's last tested date only forward (seconds or ms stored).
export function movesLastTested(testedAt: number, lastTestedAt: unknown): boolean {
  if (typeof lastTestedAt !== "number" || !Number.isFinite(lastTestedAt)) return true;
  return testedAt > (lastTestedAt < 1e12 ? lastTestedAt * 1000 : lastTestedAt);
}

// ---- reminders

// Every quarter of an hour, and the stored time as well when it is off that grid.
export function reminderTimes(stored: string | null): string[] {
  const times: string[] = [];
  for (let m = 0; m < 24 * 60; m += 15) times.push(`${String(Math.floor(m / 60)).padStart(2, "0")}:${String(m % 60).padStart(2, "0")}`);
  if (stored && /^\d{2}:\d{2}$/.test(stored) && !times.includes(stored)) {
    times.push(stored);
    times.sort();
  }
  return times;
}

// ---- legacy rows

export interface LegacyDose {
  id: string;
  takenAt: number;
  scheme: string;
  doseRole: string;
  note: string | null;
}

export function legacyDoseBody(d: LegacyDose, timeZone?: string) {
  return { id: d.id, takenAt: d.takenAt, scheme: d.scheme, role: d.doseRole, note: d.note, date: localDate(d.takenAt, timeZone) };
}

export function legacyEncounterBody(e: Omit<Encounter, never> & { createdAt?: number }) {
  return {
    id: e.id,
    occurredAt: e.occurredAt,
    profileId: e.profileId,
    displayName: e.displayName.trim() === "" ? "?" : e.displayName,
    tags: e.tags,
    note: e.note,
    conversationId: e.conversationId,
  };
}
