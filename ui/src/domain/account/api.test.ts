// @vitest-environment jsdom
import { describe, expect, it, vi } from "vitest";
import { catalogueTable } from "../../net/catalogueTable";
import { MalformedAnswerError } from "../../net/domain";
import { ApiProblem } from "../../net/errors";
import { recordingService } from "../../net/recordingService";
import { makeAccountApi, type AccountApi } from "./api";

const v1 = (path: string) => `/api/v1${path}`;
const inviter = { profileId: 42, displayName: "Sam", primaryMediaHash: "ab12", primaryExplicit: false };

describe("account calls", () => {
  catalogueTable<AccountApi>(makeAccountApi, {
    getPublicConfig: {
      run: (a) => a.getPublicConfig(),
      sends: { method: "GET", path: v1("/config"), query: {}, unauthenticated: true },
      answer: { flags: [{ key: "user-invites", value: "on", type: "FEATURE_FLAG", payload: {} }] },
      gives: { flags: [{ key: "user-invites", value: "on", type: "FEATURE_FLAG" }] },
      failure: null,
    },
    getPasswordPolicy: {
      run: (a) => a.getPasswordPolicy(),
      sends: { method: "GET", path: v1("/config"), query: {}, unauthenticated: true },
      answer: { registration: { passwordMinLength: 10, passwordMixedCase: true, passwordDigit: "yes", passwordSymbol: true } },
      gives: { minLength: 10, mixedCase: true, digit: false, symbol: true },
      failure: null,
    },
    getMe: {
      run: (a) => a.getMe(),
      sends: { method: "GET", path: v1("/me"), query: {} },
      answer: { email: "a@b.c", emailVerified: true, signIn: "google", roles: ["admin"], features: [], flags: ["x"] },
      gives: { email: "a@b.c", emailVerified: true, signIn: "google", roles: ["admin"], features: [], flags: ["x"] },
      failure: null,
    },
    getFlags: {
      run: (a) => a.getFlags("u4pruydqqvj8"),
      sends: { method: "GET", path: v1("/flags"), query: { geohash: "u4pruydqqvj8" } },
      answer: { items: [{ key: "b", value: "on" }, { key: "a" }, { value: "no key" }] },
      gives: [
        { key: "b", value: "on", type: "FEATURE_FLAG" },
        { key: "a", value: "", type: "FEATURE_FLAG" },
      ],
      failure: null,
    },
    "getFlags while incognito": {
      run: (a) => a.getFlags(null),
      sends: { method: "GET", path: v1("/flags"), query: {} },
      answer: { items: [] },
      gives: [],
      failure: null,
    },
    getAccountWarnings: {
      run: (a) => a.getAccountWarnings(),
      sends: { method: "GET", path: v1("/me/warnings"), query: {} },
      answer: { items: [{ warning: "spam", count: 2 }] },
      gives: [{ warning: "spam", count: 2 }],
      failure: "api.errors.load_warnings",
    },
    acknowledgeAccountWarnings: {
      run: (a) => a.acknowledgeAccountWarnings(),
      sends: { method: "DELETE", path: v1("/me/warnings"), query: {} },
      failure: "api.errors.acknowledge_warnings",
    },
    requestEmailChange: {
      run: (a) => a.requestEmailChange("  New@Example.COM ", "Secret 1"),
      sends: { method: "POST", path: v1("/me/email/change"), query: {}, body: { email: "new@example.com", password: "Secret 1" } },
      failure: null,
    },
    confirmEmailChange: {
      run: (a) => a.confirmEmailChange("123456"),
      sends: { method: "PUT", path: v1("/me/email"), query: {}, body: { code: "123456" } },
      answer: { email: "new@example.com" },
      gives: "new@example.com",
      failure: null,
    },
    resendEmailCode: {
      run: (a) => a.resendEmailCode(),
      sends: { method: "POST", path: v1("/me/email/code"), query: {} },
      failure: null,
    },
    verifyEmail: {
      run: (a) => a.verifyEmail("654321"),
      sends: { method: "POST", path: v1("/me/email/verify"), query: {}, body: { code: "654321" } },
      failure: null,
    },
    getDataExport: {
      run: (a) => a.getDataExport(),
      sends: { method: "GET", path: v1("/me/data-export"), query: {} },
      answer: { state: "pending" },
      gives: { state: "pending", validHours: 72 },
      failure: "data_export.request_failed",
    },
    requestDataExport: {
      run: (a) => a.requestDataExport(),
      sends: { method: "POST", path: v1("/me/data-export"), query: {} },
      answer: { state: "ready", validHours: 24, downloadUrl: "https://x.invalid/e.zip" },
      gives: { state: "ready", validHours: 24, downloadUrl: "https://x.invalid/e.zip" },
      failure: null,
    },
    deleteDataExport: {
      run: (a) => a.deleteDataExport(),
      sends: { method: "DELETE", path: v1("/me/data-export"), query: {} },
      failure: null,
    },
    requestAccountDeletionCode: {
      run: (a) => a.requestAccountDeletionCode(),
      sends: { method: "POST", path: v1("/me/deletion-code"), query: {} },
      answer: { required: true },
      gives: true,
      failure: "data_backup.delete_account_code_failed",
    },
    deleteOwnAccount: {
      run: (a) => a.deleteOwnAccount("987654"),
      sends: { method: "DELETE", path: v1("/me"), query: { code: "987654" } },
      failure: "data_backup.delete_account_failed",
    },
    "deleteOwnAccount without a code": {
      run: (a) => a.deleteOwnAccount(""),
      sends: { method: "DELETE", path: v1("/me"), query: {} },
      failure: "data_backup.delete_account_failed",
    },
    getMyInviter: {
      run: (a) => a.getMyInviter(),
      sends: { method: "GET", path: v1("/me/inviter"), query: {} },
      answer: { inviter },
      gives: inviter,
      failure: null,
    },
    "getMyInviter without one": {
      run: (a) => a.getMyInviter(),
      sends: { method: "GET", path: v1("/me/inviter"), query: {} },
      answer: { inviter: null },
      gives: null,
      failure: null,
    },
    answerInviter: {
      run: (a) => a.answerInviter(false),
      sends: { method: "POST", path: v1("/me/inviter/answer"), query: {}, body: { known: false } },
      failure: null,
    },
    getInvites: {
      run: (a) => a.getInvites(),
      sends: { method: "GET", path: v1("/me/invites"), query: {} },
      answer: { enabled: true, items: [{ code: "AB12", status: "active", expiresAt: "2027-01-01T00:00:00Z" }], registrations: 3 },
      gives: { enabled: true, items: [{ code: "AB12", status: "active", expiresAt: "2027-01-01T00:00:00Z" }], registrations: 3 },
      failure: null,
    },
    createInvite: {
      run: (a) => a.createInvite(),
      sends: { method: "POST", path: v1("/me/invites"), query: {} },
      answer: { code: "ZZ99" },
      gives: "ZZ99",
      failure: null,
    },
    deleteInvite: {
      run: (a) => a.deleteInvite("A B/1"),
      sends: { method: "DELETE", path: v1("/me/invites/A%20B%2F1"), query: {} },
      failure: null,
    },
  });
});

describe("account answers and codes", () => {
  const failing = (status: number, body: unknown) => makeAccountApi(recordingService(() => ({ status, body })).deps);

  it.each([
    ["a rate-limited deletion code", (a: AccountApi) => a.requestAccountDeletionCode(), 429, "rate_limited", "data_backup.delete_account_too_many"],
    ["a wrong deletion code", (a: AccountApi) => a.deleteOwnAccount("000000"), 400, "code_invalid", "data_backup.delete_account_wrong_code"],
    ["another deletion refusal", (a: AccountApi) => a.deleteOwnAccount("000000"), 409, "conflict", "data_backup.delete_account_failed"],
    ["an e-mail already taken keeps the service's title", (a: AccountApi) => a.confirmEmailChange("1"), 409, "email_taken", "Taken"],
  ])("%s", async (_, run, status, code, message) => {
    await expect(run(failing(status, { code, title: "Taken" }))).rejects.toMatchObject({ name: "ApiProblem", status, code, message });
  });

  it("counts an invite that is already gone as deleted, but not other refusals", async () => {
    await expect(failing(404, { code: "not_found" }).deleteInvite("X")).resolves.toBeUndefined();
    await expect(failing(403, { code: "forbidden" }).deleteInvite("X")).rejects.toBeInstanceOf(ApiProblem);
  });

  it.each([
    ["a policy length that is no whole number", { registration: { passwordMinLength: "12" } }, { minLength: 8, mixedCase: false, digit: false, symbol: false }],
    ["no registration part at all", {}, { minLength: 8, mixedCase: false, digit: false, symbol: false }],
  ])("keeps the default policy for %s", async (_, answer, policy) => {
    await expect(failing(200, answer).getPasswordPolicy()).resolves.toEqual(policy);
  });

  it.each([
    ["a data export in an unknown state", (a: AccountApi) => a.getDataExport(), { state: "lost" }, "data_export.request_failed"],
    ["warnings that are no list", (a: AccountApi) => a.getAccountWarnings(), { items: "none" }, "api.errors.load_warnings"],
    ["an answer that is no JSON object", (a: AccountApi) => a.getMe(), [1, 2], "GET /me answered in an unexpected form (answer)"],
    ["an inviter without a profile id", (a: AccountApi) => a.getMyInviter(), { inviter: { displayName: "Sam" } }, "GET /me/inviter answered in an unexpected form (inviter.profileId)"],
  ])("refuses %s with a clear error", async (_, run, answer, message) => {
    const error = await run(failing(200, answer)).catch((e: unknown) => e);
    expect(error).toBeInstanceOf(MalformedAnswerError);
    expect(error).toMatchObject({ message, payload: answer });
  });
});

describe("secrets of the account calls", () => {
  it.each([
    ["the password of an e-mail change", (a: AccountApi) => a.requestEmailChange("a@b.c", "hunter2-Secret"), undefined, ["hunter2-Secret"]],
    ["the code of an e-mail confirmation", (a: AccountApi) => a.verifyEmail("482913"), undefined, ["482913"]],
    ["the deletion code in the query", (a: AccountApi) => a.deleteOwnAccount("771204"), undefined, ["771204"]],
    [
      "the export's password and download address",
      (a: AccountApi) => a.getDataExport(),
      { state: "ready", password: "zip-pass-93", downloadUrl: "https://x.invalid/export?sig=abc" },
      ["zip-pass-93", "sig=abc"],
    ],
  ])("keeps %s out of the call log", async (_, run, answer, secrets) => {
    const { clearCallLog, callLog } = await import("../../net/callLog");
    clearCallLog();
    const { deps } = recordingService(() => ({ status: answer === undefined ? 204 : 200, body: answer }));
    await run(makeAccountApi(deps));
    const logged = JSON.stringify(callLog());
    expect(callLog()).toHaveLength(1);
    for (const secret of secrets) expect(logged).not.toContain(secret);
  });
});

describe("a confirmed e-mail address", () => {
  it.each([
    ["a verified address", (a: AccountApi) => a.verifyEmail("123456")],
    ["a changed address", (a: AccountApi) => a.confirmEmailChange("123456")],
  ])("asks for the assignments again after %s", async (_, run) => {
    const { showStoredAssignments } = await import("../../net/assignments");
    const service = recordingService((r) => ({ status: 200, body: r.path.endsWith("/me/email") ? { email: "n@x.y" } : { items: [] } }));
    Object.defineProperty(window, "__QARVO_SHELL__", { value: { invoke: service.invoke }, configurable: true, writable: true });
    try {
      showStoredAssignments("7");
      await run(makeAccountApi(service.deps));
      await vi.waitFor(() => expect(service.requests.slice(1).map((r) => r.path).sort()).toEqual(["/api/v1/config", "/api/v1/flags", "/api/v1/me"]), {
        timeout: 10_000,
      });
    } finally {
      showStoredAssignments(null);
      delete (window as { __QARVO_SHELL__?: unknown }).__QARVO_SHELL__;
    }
  });
});
