import { z } from "zod";
import { makeCaller, type ServiceDeps } from "../../net/domain";
import type { Dose, Encounter } from "./rules";

// The tracker's doses and encounters as the service keeps them, and the one-time upload of
// what older versions kept on the device. Every failure reads the tracker's one text.

const failure = "sexualHealth.errors.generic";
const id = z.union([z.string(), z.number()]).transform(String);
const text = z
  .string()
  .nullish()
  .transform((s) => s ?? null);

const doseSchema = z.looseObject({
  id,
  takenAt: z.number(),
  scheme: z.enum(["daily", "on_demand"]),
  role: z.enum(["daily", "loading", "plus24", "plus48"]),
  note: text,
  date: z.string(),
});

const encounterSchema = z.looseObject({
  id,
  occurredAt: z.number(),
  profileId: id.nullish().transform((p) => p ?? null),
  displayName: z.string(),
  tags: z
    .array(z.string())
    .nullish()
    .transform((t) => t ?? []),
  note: text,
  conversationId: id.nullish().transform((c) => c ?? null),
});

const list = <S extends z.ZodType>(item: S) =>
  z.looseObject({
    items: z
      .array(item)
      .nullish()
      .transform((i) => i ?? []),
  });

export type NewEncounter = Omit<Encounter, "id"> & { id?: string };

export function makeHealthApi(deps: ServiceDeps) {
  const { read, send } = makeCaller(deps);
  return {
    getPrepDoses: async (today: string): Promise<Dose[]> => (await read(list(doseSchema), "GET /me/prep/doses", { query: { today }, failure })).items,

    // A dose the scheme does not need answers 409 "conflict" with the reason "not_needed".
    putPrepDose: (dose: Dose, today: string) =>
      send("PUT /me/prep/doses/{date}", {
        params: { date: dose.date },
        query: { today },
        body: { id: dose.id, takenAt: dose.takenAt, scheme: dose.scheme, role: dose.role, note: dose.note },
        failure,
      }),

    deletePrepDose: (dose: Dose, today: string) =>
      send("DELETE /me/prep/doses/{date}", { params: { date: dose.date }, query: { today, scheme: dose.scheme, id: dose.id }, failure }),

    getEncounters: async (): Promise<Encounter[]> => (await read(list(encounterSchema), "GET /me/encounters", { failure })).items,

    logEncounter: (encounter: NewEncounter) =>
      read(encounterSchema, "POST /me/encounters", {
        body: { ...encounter, id: encounter.id ?? crypto.randomUUID() },
        failure,
      }),

    updateEncounter: (encounterId: string, change: { tags: string[]; note: string | null }) =>
      read(encounterSchema, "PATCH /me/encounters/{id}", { params: { id: encounterId }, body: change, failure }),

    deleteEncounter: (encounterId: string) => send("DELETE /me/encounters/{id}", { params: { id: encounterId }, failure }),

    importHealth: (body: { doses: unknown[]; encounters: unknown[] }) => send("POST /me/health/import", { body, failure }),
  };
}

export type HealthApi = ReturnType<typeof makeHealthApi>;

export const healthKeys = {
  // The account's tracker lists; withdrawing the tracking consent removes ["doses"] and ["encounters"].
  doses: (profileId: string) => ["doses", profileId] as const,
  encounters: (profileId: string) => ["encounters", profileId] as const,
  legacyUpload: (profileId: string) => ["health-legacy-upload", profileId] as const,
};
