import { queryOptions } from "@tanstack/react-query";
import { z } from "zod";
import { makeCaller, type ServiceDeps } from "../../net/domain";
import { legalInfoSchema, type LegalInfo } from "../account/api";

// Legal documents, the versions the account accepted, and the consents it gave.

export type LegalKind = "terms" | "privacy" | "cookies";

const version = z.union([z.string(), z.number()]).nullish();

export const legalDocumentSchema = z.looseObject({
  version,
  // When present the document opens in the browser instead of its text.
  url: z.string().nullish(),
  text: z.string().nullish(),
  updatedAt: z.string().nullish(),
});
export type LegalDocument = z.output<typeof legalDocumentSchema>;

export const acceptedLegalSchema = z.looseObject({
  termsVersion: version,
  termsAcceptedAt: z.string().nullish(),
  privacyVersion: version,
  privacyAcceptedAt: z.string().nullish(),
  consents: z
    .array(z.string())
    .nullish()
    .transform((c) => c ?? []),
  consentTimes: z
    .record(z.string(), z.string().nullable())
    .nullish()
    .transform((c) => c ?? {}),
});
export type AcceptedLegal = z.output<typeof acceptedLegalSchema>;

const configLegalSchema = z.looseObject({ legal: legalInfoSchema });

const load = "api.errors.load_legal_agreements";
const accept = "api.errors.accept_legal_agreements";

export function makeLegalApi(deps: ServiceDeps) {
  const { read, send } = makeCaller(deps);
  return {
    // The current versions and where they are published (the public configuration's legal part).
    getLegalAgreementsInfo: async (): Promise<LegalInfo> =>
      (await read(configLegalSchema, "GET /config", { unauthenticated: true, failure: load })).legal,

    getLegalDocument: (kind: LegalKind) =>
      read(legalDocumentSchema, "GET /legal/{kind}", { params: { kind }, unauthenticated: true, failure: load }),

    getAcceptedLegalAgreements: () => read(acceptedLegalSchema, "GET /me/legal", { failure: load }),

    acceptLegalAgreements: (versions: { termsVersion?: string | number; privacyVersion?: string | number }) =>
      read(acceptedLegalSchema, "PUT /me/legal", { body: versions, failure: accept }),

    giveHealthConsents: (consents: string[]) => read(acceptedLegalSchema, "PUT /me/legal", { body: { consents }, failure: accept }),

    withdrawProfileHealth: () => read(acceptedLegalSchema, "DELETE /me/legal/profile-health", { failure: accept }),

    withdrawMapVisibility: () => read(acceptedLegalSchema, "DELETE /me/legal/map-visibility", { failure: accept }),

    // Removes the health records kept by the service.
    withdrawHealthTracking: () => send("DELETE /me/health", { failure: accept }),
  };
}

export type LegalApi = ReturnType<typeof makeLegalApi>;

export const legalKeys = {
  info: () => ["legal-agreements-info"] as const,
  accepted: (profileId: string | number) => ["legal-agreements-accepted", profileId] as const,
  document: (kind: LegalKind) => ["legal-document", kind] as const,
};

export const legalQueries = {
  info: (api: Pick<LegalApi, "getLegalAgreementsInfo">) =>
    queryOptions({ queryKey: legalKeys.info(), queryFn: () => api.getLegalAgreementsInfo(), staleTime: Infinity, gcTime: Infinity }),
  // Set from each accept and withdraw answer, so it never needs to be asked again.
  accepted: (api: Pick<LegalApi, "getAcceptedLegalAgreements">, profileId: string | number) =>
    queryOptions({
      queryKey: legalKeys.accepted(profileId),
      queryFn: () => api.getAcceptedLegalAgreements(),
      staleTime: Infinity,
      gcTime: Infinity,
    }),
  document: (api: Pick<LegalApi, "getLegalDocument">, kind: LegalKind) =>
    queryOptions({ queryKey: legalKeys.document(kind), queryFn: () => api.getLegalDocument(kind), staleTime: 5 * 60_000 }),
};
