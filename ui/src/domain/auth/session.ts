import type { BanRecord } from "../../bridge/errors";

// The session as the UI mirrors it: one reducer, so every change of the signed-in
// profile clears what belonged to the previous one in the same step.

export interface RestrictionRecord {
  kind: string;
  region?: string;
  reason?: string;
  expiresAt?: number;
  subReason?: string;
  automated?: boolean;
  agreementCompleted?: boolean;
  [extra: string]: unknown;
}

export type AccountStatus =
  | { kind: "banned"; info: BanRecord; profileId: string | number | null }
  | { kind: "restriction"; restriction: RestrictionRecord };

export interface AuthError {
  message: string;
  detail?: string;
}

export interface AuthState {
  userId: string | null;
  isLoading: boolean;
  error: AuthError | null;
  settingsReady: boolean;
  tokenExpired: boolean;
  accountStatus: AccountStatus | null;
}

export const initialAuthState: AuthState = {
  userId: null,
  isLoading: true,
  error: null,
  settingsReady: false,
  tokenExpired: false,
  accountStatus: null,
};

export type AuthAction =
  | { type: "SET_USER"; userId: string }
  | { type: "CLEAR_USER" }
  | { type: "SET_LOADING"; loading: boolean }
  | { type: "SET_ERROR"; error: AuthError | null }
  | { type: "SET_SETTINGS_READY"; ready: boolean }
  | { type: "SET_TOKEN_EXPIRED"; expired: boolean }
  | { type: "SET_ACCOUNT_STATUS"; status: AccountStatus | null };

// An action that changes nothing keeps the state object itself: the session is told of an
// expiry by every call that meets it, and a new object each time would redraw every screen
// that reads the session once per failed call.
export function authReducer(state: AuthState, action: AuthAction): AuthState {
  const next = reduce(state, action);
  return (Object.keys(next) as (keyof AuthState)[]).every((k) => next[k] === state[k]) ? state : next;
}

function reduce(state: AuthState, action: AuthAction): AuthState {
  switch (action.type) {
    case "SET_USER":
      return { ...state, userId: action.userId, error: null, tokenExpired: false, accountStatus: null };
    case "CLEAR_USER":
      return { ...state, userId: null, tokenExpired: false, accountStatus: null };
    case "SET_LOADING":
      return { ...state, isLoading: action.loading };
    case "SET_ERROR":
      return { ...state, error: action.error };
    case "SET_SETTINGS_READY":
      return { ...state, settingsReady: action.ready };
    case "SET_TOKEN_EXPIRED":
      return { ...state, tokenExpired: action.expired };
    case "SET_ACCOUNT_STATUS":
      return { ...state, accountStatus: action.status };
  }
}

export interface SavedAccount {
  profileId: string;
  email: string;
  lastUsedAt: number;
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

export function savedAccountsOf(value: unknown): SavedAccount[] {
  if (!Array.isArray(value)) return [];
  return value.flatMap((row) =>
    isRecord(row) && (typeof row.profileId === "string" || typeof row.profileId === "number")
      ? [
          {
            profileId: String(row.profileId),
            email: typeof row.email === "string" ? row.email : "",
            lastUsedAt: typeof row.lastUsedAt === "number" ? row.lastUsedAt : 0,
          },
        ]
      : [],
  );
}

export function isBanRecord(value: unknown): value is BanRecord {
  return isRecord(value) && typeof value.kind === "string" && typeof value.message === "string";
}

export function isRestrictionRecord(value: unknown): value is RestrictionRecord {
  return isRecord(value) && typeof value.kind === "string";
}

// The profile a ban screen names: the one the action was about, else the ban's own
// when it is a positive whole number.
// The shell hands the ban record's profile id on as the service's text; a positive whole
// number is taken in either form.
export function bannedProfileId(info: BanRecord, named: string | null): string | number | null {
  if (named) return named;
  const id: unknown = info.profileId;
  if (typeof id === "number") return Number.isInteger(id) && id > 0 ? id : null;
  return typeof id === "string" && /^[1-9][0-9]*$/.test(id) ? id : null;
}

// The saved account a typed e-mail address belongs to.
export function savedAccountFor(email: string, accounts: SavedAccount[]): string | null {
  const wanted = email.trim().toLowerCase();
  return accounts.find((a) => a.email.trim().toLowerCase() === wanted)?.profileId ?? null;
}

// Sign-in results {profileId, restriction}.
export interface SignInResult {
  profileId: string;
  restriction: RestrictionRecord | null;
}

export function signInResultOf(value: unknown): SignInResult | null {
  if (!isRecord(value)) return null;
  const id = value.profileId;
  if (typeof id !== "string" && typeof id !== "number") return null;
  return { profileId: String(id), restriction: isRestrictionRecord(value.restriction) ? value.restriction : null };
}

export const storedKeys = {
  savedAccountProfiles: "tz-saved-account-profiles",
  pushToken: "tz-fcm-token-selfhosted",
  pushTokenSynced: "tz-fcm-token-synced",
  inviterPending: (profileId: string) => `qarvo.inviter-prompt-pending.${profileId}`,
} as const;
