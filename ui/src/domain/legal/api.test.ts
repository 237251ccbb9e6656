import { describe, expect, it } from "vitest";
import { catalogueTable } from "../../net/catalogueTable";
import { MalformedAnswerError } from "../../net/domain";
import { recordingService } from "../../net/recordingService";
import { makeLegalApi, type LegalApi } from "./api";

const v1 = (path: string) => `/api/v1${path}`;
const accepted = {
  termsVersion: "2024-02",
  termsAcceptedAt: "2026-01-02T03:04:05Z",
  privacyVersion: 3,
  privacyAcceptedAt: "2026-01-02T03:04:05Z",
  consents: ["profile-health"],
  consentTimes: { "profile-health": "2026-01-02T03:04:05Z" },
};
const legal = { termsVersion: "2024-02", privacyVersion: 3, termsUrl: "https://x.invalid/terms", privacyUrl: null };

describe("legal calls", () => {
  catalogueTable<LegalApi>(makeLegalApi, {
    getLegalAgreementsInfo: {
      run: (a) => a.getLegalAgreementsInfo(),
      sends: { method: "GET", path: v1("/config"), query: {}, unauthenticated: true },
      answer: { registration: {}, legal },
      gives: legal,
      failure: "api.errors.load_legal_agreements",
    },
    getLegalDocument: {
      run: (a) => a.getLegalDocument("cookies"),
      sends: { method: "GET", path: v1("/legal/cookies"), query: {}, unauthenticated: true },
      answer: { version: "7", text: "We use cookies." },
      gives: { version: "7", text: "We use cookies." },
      failure: "api.errors.load_legal_agreements",
    },
    getAcceptedLegalAgreements: {
      run: (a) => a.getAcceptedLegalAgreements(),
      sends: { method: "GET", path: v1("/me/legal"), query: {} },
      answer: accepted,
      gives: accepted,
      failure: "api.errors.load_legal_agreements",
    },
    acceptLegalAgreements: {
      run: (a) => a.acceptLegalAgreements({ termsVersion: "2024-02" }),
      sends: { method: "PUT", path: v1("/me/legal"), query: {}, body: { termsVersion: "2024-02" } },
      answer: accepted,
      gives: accepted,
      failure: "api.errors.accept_legal_agreements",
    },
    giveHealthConsents: {
      run: (a) => a.giveHealthConsents(["profile-health", "health-tracking"]),
      sends: { method: "PUT", path: v1("/me/legal"), query: {}, body: { consents: ["profile-health", "health-tracking"] } },
      answer: accepted,
      failure: "api.errors.accept_legal_agreements",
    },
    withdrawProfileHealth: {
      run: (a) => a.withdrawProfileHealth(),
      sends: { method: "DELETE", path: v1("/me/legal/profile-health"), query: {} },
      answer: { ...accepted, consents: [], consentTimes: {} },
      failure: "api.errors.accept_legal_agreements",
    },
    withdrawMapVisibility: {
      run: (a) => a.withdrawMapVisibility(),
      sends: { method: "DELETE", path: v1("/me/legal/map-visibility"), query: {} },
      answer: accepted,
      failure: "api.errors.accept_legal_agreements",
    },
    withdrawHealthTracking: {
      run: (a) => a.withdrawHealthTracking(),
      sends: { method: "DELETE", path: v1("/me/health"), query: {} },
      failure: "api.errors.accept_legal_agreements",
    },
  });
});

describe("legal answers", () => {
  const answering = (body: unknown) => makeLegalApi(recordingService(() => ({ status: 200, body })).deps);

  it("reads an account that accepted nothing yet as empty lists", async () => {
    await expect(answering({}).getAcceptedLegalAgreements()).resolves.toEqual({ consents: [], consentTimes: {} });
  });

  it.each([
    ["a configuration without its legal part", (a: LegalApi) => a.getLegalAgreementsInfo(), { flags: [] }],
    ["consents that are no list", (a: LegalApi) => a.getAcceptedLegalAgreements(), { consents: "profile-health" }],
    ["a document whose text is a number", (a: LegalApi) => a.getLegalDocument("terms"), { text: 5 }],
  ])("refuses %s with the load failure text", async (_, run, answer) => {
    const error = await run(answering(answer)).catch((e: unknown) => e);
    expect(error).toBeInstanceOf(MalformedAnswerError);
    expect(error).toMatchObject({ message: "api.errors.load_legal_agreements" });
  });
});
