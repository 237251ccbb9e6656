// Trips as the editor holds them until "Save changes": dates as the person picked them,
// sent as UTC midnights.

export interface TripDraft {
  // The service's id, or a local one ("local-…") until it is saved.
  id: string;
  geohash: string;
  placeName?: string;
  startDate: string; // YYYY-MM-DD, or ""
  endDate: string;
  showOnProfile: boolean;
  notes: string;
}

export const isLocalTrip = (id: string) => id.startsWith("local-");

const dayOf = (iso: string): number | null => {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(iso);
  return m ? Date.UTC(Number(m[1]), Number(m[2]) - 1, Number(m[3])) : null;
};

export function dateOf(ms: number): string {
  return new Date(ms).toISOString().slice(0, 10);
}

// The catalogue key of what keeps the trip from being saved, or null; the same day for
// both ends is a trip too.
export function tripError(trip: Pick<TripDraft, "geohash" | "startDate" | "endDate">): string | null {
  if (trip.geohash.trim() === "") return "profile_editor.choose_a_destination_first";
  const start = dayOf(trip.startDate);
  const end = dayOf(trip.endDate);
  if (start === null || end === null) return "profile_editor.choose_a_start_and_end_date";
  if (end < start) return "profile_editor.end_date_must_be_after_the";
  return null;
}

export function tripBody(trip: TripDraft) {
  const notes = trip.notes.trim();
  return {
    geohash: trip.geohash,
    startsAt: dayOf(trip.startDate),
    endsAt: dayOf(trip.endDate),
    showOnProfile: trip.showOnProfile,
    notes: notes === "" ? null : notes,
  };
}

export function tripFromService(plan: Record<string, unknown>): TripDraft {
  const ms = (v: unknown) => {
    const n = typeof v === "number" ? v : Number(v);
    return Number.isFinite(n) ? (n < 1e12 ? n * 1000 : n) : null;
  };
  const start = ms(plan.startsAt);
  const end = ms(plan.endsAt);
  return {
    id: String(plan.id),
    geohash: typeof plan.geohash === "string" ? plan.geohash : "",
    placeName: typeof plan.placeName === "string" ? plan.placeName : undefined,
    startDate: start === null ? "" : dateOf(start),
    endDate: end === null ? "" : dateOf(end),
    showOnProfile: plan.showOnProfile !== false,
    notes: typeof plan.notes === "string" ? plan.notes : "",
  };
}

export interface TripSync {
  remove: string[];
  create: TripDraft[];
  update: TripDraft[];
}

// What saving must send: removed trips deleted, new ones created, changed ones updated.
export function tripSync(loaded: readonly TripDraft[], draft: readonly TripDraft[]): TripSync {
  const kept = new Map(draft.map((t) => [t.id, t]));
  const before = new Map(loaded.map((t) => [t.id, t]));
  const body = (t: TripDraft) => JSON.stringify(tripBody(t));
  return {
    remove: loaded.filter((t) => !kept.has(t.id)).map((t) => t.id),
    create: draft.filter((t) => isLocalTrip(t.id) || !before.has(t.id)),
    update: draft.filter((t) => before.has(t.id) && body(before.get(t.id)!) !== body(t)),
  };
}

// Shown on the profile: only with the switch on and an end not in the past.
export function tripShown(trip: TripDraft, now: number): boolean {
  const end = dayOf(trip.endDate);
  return trip.showOnProfile && end !== null && end + 86_400_000 > now;
}
