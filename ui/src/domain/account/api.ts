import { queryOptions } from "@tanstack/react-query";
import { z } from "zod";
import { assignmentOf, refreshAssignments, type Assignment } from "../../net/assignments";
import { makeCaller, unlessProblem, type ServiceDeps } from "../../net/domain";

// The account as a whole: the public configuration and flags, who is signed in, e-mail,
// warnings, data export, deletion, the inviter and invites.

export interface PasswordPolicy {
  minLength: number;
  mixedCase: boolean;
  digit: boolean;
  symbol: boolean;
}

export const defaultPasswordPolicy: PasswordPolicy = { minLength: 8, mixedCase: false, digit: false, symbol: false };

// Items that are no assignment (no key) are dropped rather than failing the whole list.
const assignments = z.array(z.unknown()).transform((items) => items.map((i) => assignmentOf(i)).filter((a): a is Assignment => a !== null));

const version = z.union([z.string(), z.number()]).nullish();

export const legalInfoSchema = z.looseObject({
  termsVersion: version,
  privacyVersion: version,
  termsUrl: z.string().nullish(),
  privacyUrl: z.string().nullish(),
});
export type LegalInfo = z.output<typeof legalInfoSchema>;

const publicConfigSchema = z.looseObject({
  registration: z.looseObject({}).nullish(),
  legal: legalInfoSchema.nullish(),
  flags: assignments.nullish(),
});
export type PublicConfig = z.output<typeof publicConfigSchema>;

// The policy's switches count only when exactly true; a missing or odd length keeps the default.
export function passwordPolicyOf(config: PublicConfig): PasswordPolicy {
  const r = config.registration ?? {};
  const min = r.passwordMinLength;
  return {
    minLength: typeof min === "number" && Number.isInteger(min) && min > 0 ? min : defaultPasswordPolicy.minLength,
    mixedCase: r.passwordMixedCase === true,
    digit: r.passwordDigit === true,
    symbol: r.passwordSymbol === true,
  };
}

const keyList = z.union([z.array(z.string()), z.record(z.string(), z.unknown())]).nullish();

export const meSchema = z.looseObject({
  email: z.string().nullish(),
  emailVerified: z.boolean().nullish(),
  signIn: z.string().nullish(),
  roles: keyList,
  features: keyList,
  flags: keyList,
});
export type Me = z.output<typeof meSchema>;

const warningsSchema = z.looseObject({
  items: z.array(z.looseObject({ warning: z.string(), count: z.number().int().nonnegative() })),
});
export type AccountWarning = z.output<typeof warningsSchema>["items"][number];

export const dataExportSchema = z.looseObject({
  state: z.enum(["none", "pending", "ready", "failed"]),
  validHours: z.number().nullish().transform((h) => h ?? 72),
  expiresAt: z.string().nullish(),
  mailedTo: z.string().nullish(),
  password: z.string().nullish(),
  downloadUrl: z.string().nullish(),
});
export type DataExport = z.output<typeof dataExportSchema>;

const inviterSchema = z.looseObject({
  inviter: z
    .looseObject({
      profileId: z.union([z.string(), z.number()]),
      displayName: z.string().nullish(),
      primaryMediaHash: z.string().nullish(),
      primaryExplicit: z.boolean().nullish(),
    })
    .nullish()
    .transform((i) => i ?? null),
});
export type Inviter = NonNullable<z.output<typeof inviterSchema>["inviter"]>;

export const invitesSchema = z.looseObject({
  enabled: z.boolean(),
  items: z.array(z.looseObject({ code: z.string(), status: z.string(), expiresAt: z.string().nullish() })),
  registrations: z.number().int().nonnegative().nullish(),
});
export type Invites = z.output<typeof invitesSchema>;

export function makeAccountApi(deps: ServiceDeps) {
  const { read, send } = makeCaller(deps);
  return {
    // The public configuration, readable before anyone signs in.
    getPublicConfig: () => read(publicConfigSchema, "GET /config", { unauthenticated: true }),

    getPasswordPolicy: async (): Promise<PasswordPolicy> =>
      passwordPolicyOf(await read(publicConfigSchema, "GET /config", { unauthenticated: true })),

    getMe: () => read(meSchema, "GET /me"),

    // `geohash` is left out by the caller while incognito mode is on.
    getFlags: async (geohash?: string | null): Promise<Assignment[]> =>
      (await read(z.looseObject({ items: assignments }), "GET /flags", { query: { geohash } })).items,

    getAccountWarnings: async (): Promise<AccountWarning[]> =>
      (await read(warningsSchema, "GET /me/warnings", { failure: "api.errors.load_warnings" })).items,

    acknowledgeAccountWarnings: () => send("DELETE /me/warnings", { failure: "api.errors.acknowledge_warnings" }),

    // A confirmation code goes to the new address.
    requestEmailChange: (email: string, password: string) =>
      send("POST /me/email/change", { body: { email: email.trim().toLowerCase(), password } }),

    // The new address once the code was right; the assignments that depend on the
    // address are asked again.
    confirmEmailChange: async (code: string): Promise<string> => {
      const { email } = await read(z.looseObject({ email: z.string() }), "PUT /me/email", { body: { code } });
      void refreshAssignments().catch(() => {});
      return email;
    },

    resendEmailCode: () => send("POST /me/email/code"),

    verifyEmail: async (code: string): Promise<void> => {
      await send("POST /me/email/verify", { body: { code } });
      void refreshAssignments().catch(() => {});
    },

    getDataExport: () => read(dataExportSchema, "GET /me/data-export", { failure: "data_export.request_failed" }),

    requestDataExport: () => read(dataExportSchema, "POST /me/data-export"),

    deleteDataExport: () => send("DELETE /me/data-export"),

    // Whether the deletion needs a code from the e-mail just sent.
    requestAccountDeletionCode: async (): Promise<boolean> =>
      (
        await read(z.looseObject({ required: z.boolean() }), "POST /me/deletion-code", {
          failure: "data_backup.delete_account_code_failed",
          codes: { rate_limited: "data_backup.delete_account_too_many" },
        })
      ).required,

    deleteOwnAccount: (code?: string | null) =>
      send("DELETE /me", {
        query: { code },
        failure: "data_backup.delete_account_failed",
        codes: { code_invalid: "data_backup.delete_account_wrong_code" },
      }),

    getMyInviter: async (): Promise<Inviter | null> => (await read(inviterSchema, "GET /me/inviter")).inviter,

    answerInviter: (known: boolean) => send("POST /me/inviter/answer", { body: { known } }),

    getInvites: () => read(invitesSchema, "GET /me/invites"),

    createInvite: async (): Promise<string> => (await read(z.looseObject({ code: z.string() }), "POST /me/invites")).code,

    // An invite that is already gone counts as deleted.
    deleteInvite: (code: string) => unlessProblem(send("DELETE /me/invites/{code}", { params: { code } }), ["not_found"], undefined),
  };
}

export type AccountApi = ReturnType<typeof makeAccountApi>;

export const accountKeys = {
  me: (profileId: string | number) => ["me", profileId] as const,
  config: () => ["public-config"] as const,
  passwordPolicy: () => ["password-policy"] as const,
  warnings: (profileId: string | number) => ["account-warnings", profileId] as const,
  dataExport: (profileId: string | number) => ["data-export", profileId] as const,
  inviter: (profileId: string | number) => ["my-inviter", profileId] as const,
  invites: (profileId: string | number) => ["my-invites", profileId] as const,
};

export const accountQueries = {
  // Loaded once per page: the policy does not change while the app runs.
  passwordPolicy: (api: Pick<AccountApi, "getPasswordPolicy">) =>
    queryOptions({
      queryKey: accountKeys.passwordPolicy(),
      queryFn: () => api.getPasswordPolicy(),
      staleTime: Infinity,
      gcTime: Infinity,
    }),
  warnings: (api: Pick<AccountApi, "getAccountWarnings">, profileId: string | number) =>
    queryOptions({
      queryKey: accountKeys.warnings(profileId),
      queryFn: () => api.getAccountWarnings(),
      staleTime: Infinity,
      gcTime: Infinity,
      retry: false,
    }),
  dataExport: (api: Pick<AccountApi, "getDataExport">, profileId: string | number) =>
    queryOptions({
      queryKey: accountKeys.dataExport(profileId),
      queryFn: () => api.getDataExport(),
      staleTime: 30_000,
      refetchOnWindowFocus: true,
      refetchInterval: (query) => (query.state.data?.state === "pending" ? 5_000 : false),
    }),
  // Asked afresh at each start while the prompt is pending: nothing is kept.
  inviter: (api: Pick<AccountApi, "getMyInviter">, profileId: string | number) =>
    queryOptions({
      queryKey: accountKeys.inviter(profileId),
      queryFn: () => api.getMyInviter(),
      staleTime: 0,
      gcTime: 0,
      retry: 1,
      meta: { persist: false },
    }),
  invites: (api: Pick<AccountApi, "getInvites">, profileId: string | number) =>
    queryOptions({ queryKey: accountKeys.invites(profileId), queryFn: () => api.getInvites(), staleTime: 60_000 }),
};
