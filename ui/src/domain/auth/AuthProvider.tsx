import { useQueryClient } from "@tanstack/react-query";
import {
  createContext,
  useCallback,
  useContext,
  useEffect,
  useMemo,
  useReducer,
  useRef,
  useState,
  type ReactNode,
} from "react";
import { useTranslation } from "react-i18next";
import { showToast } from "../../kit";
import { callMethod } from "../../net/callMethod";
import { asAppError, asBanned, problemCode } from "../../bridge/errors";
import { errorText } from "../../net/errors";
import { subscribe } from "../../bridge/shell";
import { keys, readJson, readKey, removeKey, removeSessionKeysWithPrefix, writeKey } from "../../storage/local";
import { signInError, signUpError, type Provider } from "./errors";
import { isBanChangeFrame } from "./rules";
import {
  authReducer,
  bannedProfileId,
  initialAuthState,
  isBanRecord,
  isRestrictionRecord,
  savedAccountFor,
  savedAccountsOf,
  signInResultOf,
  storedKeys,
  type AccountStatus,
  type AuthError,
  type AuthState,
  type SavedAccount,
  type SignInResult,
} from "./session";

// The UI holds no tokens: the native side keeps the session and the saved accounts.
// This provider mirrors which profile is signed in and the account's status, and
// offers the actions that change them; every screen reads it through useAuth.

export type { AccountStatus, AuthError, AuthState, SavedAccount } from "./session";

export interface SignUpInput {
  email: string;
  password: string;
  birthday: number;
  inviteCode: string | null;
}

export type GoogleSignInOutcome = { signedIn: true } | { accountRequired: string };

export interface AuthActions {
  savedAccounts: SavedAccount[];
  login(email: string, password: string, options?: { keepDevice?: boolean }): Promise<void>;
  signUp(input: SignUpInput): Promise<void>;
  googleSignIn(code: string, provider: Provider): Promise<GoogleSignInOutcome>;
  googleSignUp(input: { code: string; provider: Provider; birthday: number; inviteCode: string | null }): Promise<void>;
  logout(): Promise<void>;
  checkAuth(): Promise<void>;
  acceptBanAgreement(): Promise<void>;
  switchAccount(profileId: string): Promise<void>;
  removeSavedAccount(profileId: string): Promise<void>;
  setError(error: AuthError | null): void;
  clearError(): void;
}

const notMounted = () => Promise.reject(new Error("AuthProvider is not mounted"));
const idleActions: AuthActions = {
  savedAccounts: [],
  login: notMounted,
  signUp: notMounted,
  googleSignIn: notMounted,
  googleSignUp: notMounted,
  logout: notMounted,
  checkAuth: notMounted,
  acceptBanAgreement: notMounted,
  switchAccount: notMounted,
  removeSavedAccount: notMounted,
  setError: () => {},
  clearError: () => {},
};

export const AuthContext = createContext<AuthState>(initialAuthState);
export const AuthActionsContext = createContext<AuthActions>(idleActions);

export function useAuth(): AuthState & AuthActions {
  const state = useContext(AuthContext);
  const actions = useContext(AuthActionsContext);
  return useMemo(() => ({ ...state, ...actions }), [state, actions]);
}

// Marks a new account made with an invite code so the signed-in area asks about the
// inviter once.
export function markInviterPrompt(profileId: string): void {
  writeKey(storedKeys.inviterPending(profileId), "true");
}

function rememberBan(status: AccountStatus | null): void {
  if (status?.kind === "banned") writeKey(keys.banStatus, JSON.stringify({ info: status.info, profileId: status.profileId }));
}

export function AuthProvider({ children }: { children: ReactNode }) {
  const { t } = useTranslation();
  const [state, dispatch] = useReducer(authReducer, initialAuthState);
  const [savedAccounts, setSavedAccounts] = useState<SavedAccount[]>([]);
  const queryClient = useQueryClient();
  // Actions read these without being rebuilt on every change.
  const live = useRef({ state, savedAccounts });
  useEffect(() => {
    live.current = { state, savedAccounts };
  }, [state, savedAccounts]);

  // Settles once the page hears the session events. An end of the session reported before
  // then (while the page was loading) reached no one, so it is read from the native side.
  const sessionEventsHeard = useRef<Promise<void>>(Promise.resolve());
  const readEndedSession = useCallback(async () => {
    await sessionEventsHeard.current;
    try {
      if ((await callMethod("session_ended")) === true) dispatch({ type: "SET_TOKEN_EXPIRED", expired: true });
    } catch (error) {
      console.warn("[Auth] could not ask whether the session ended:", error);
    }
  }, []);

  const setStatus = useCallback((status: AccountStatus | null) => {
    dispatch({ type: "SET_ACCOUNT_STATUS", status });
  }, []);

  const reloadSavedAccounts = useCallback(async () => {
    try {
      setSavedAccounts(savedAccountsOf(await callMethod("list_saved_accounts")));
    } catch (error) {
      console.warn("[Auth] could not list saved accounts:", error);
    }
  }, []);

  const signedIn = useCallback(
    (result: SignInResult, successToast: string | null) => {
      dispatch({ type: "SET_USER", userId: result.profileId });
      void reloadSavedAccounts();
      if (result.restriction) setStatus({ kind: "restriction", restriction: result.restriction });
      else if (successToast) showToast(successToast);
    },
    [reloadSavedAccounts, setStatus],
  );

  // Bans become the status and rate limits a toast; both end here without an inline
  // text. Returns whether the failure was handled so.
  const handledAsStatus = useCallback(
    (error: unknown, named: string | null): boolean => {
      const ban = asBanned(error);
      if (ban) {
        setStatus({ kind: "banned", info: ban, profileId: bannedProfileId(ban, named) });
        return true;
      }
      if (asAppError(error)?.kind === "RateLimited") {
        showToast(t("auth.too_many_attempts_please_try_again"), "error");
        return true;
      }
      return false;
    },
    [setStatus, t],
  );

  const checkAuth = useCallback(async () => {
    dispatch({ type: "SET_LOADING", loading: true });
    const stored = readJson<{ info?: unknown; profileId?: unknown } | null>(keys.banStatus, null);
    removeKey(keys.banStatus);
    try {
      const profileId = await callMethod("auth_state");
      if (profileId !== null && profileId !== undefined) {
        dispatch({ type: "SET_USER", userId: String(profileId) });
        void reloadSavedAccounts();
        callMethod("account_restriction").then(
          (restriction: unknown) => {
            if (isRestrictionRecord(restriction)) setStatus({ kind: "restriction", restriction });
          },
          (error: unknown) => console.warn("[Auth] account restriction check failed:", error),
        );
        void readEndedSession();
      } else {
        dispatch({ type: "CLEAR_USER" });
        // A sign-in refused with a ban names the saved account it was for.
        void reloadSavedAccounts();
        if (stored && isBanRecord(stored.info)) {
          console.info("[Auth] restoring ban screen from last run");
          const id = stored.profileId;
          setStatus({
            kind: "banned",
            info: stored.info,
            profileId: typeof id === "string" || typeof id === "number" ? id : null,
          });
        }
        void readEndedSession();
      }
    } catch (error) {
      const known = asAppError(error);
      if (known?.kind === "NotInitialized") dispatch({ type: "CLEAR_USER" });
      else dispatch({ type: "SET_ERROR", error: { message: errorText(error, t("auth.failed_to_check_auth_status")) } });
    } finally {
      dispatch({ type: "SET_LOADING", loading: false });
    }
  }, [readEndedSession, reloadSavedAccounts, setStatus, t]);

  const login = useCallback<AuthActions["login"]>(
    async (email, password, options) => {
      dispatch({ type: "SET_LOADING", loading: true });
      dispatch({ type: "SET_ERROR", error: null });
      try {
        const args =
          options?.keepDevice !== undefined ? { email, password, keepDevice: options.keepDevice } : { email, password };
        const result = signInResultOf(await callMethod("login", args));
        if (!result) throw new Error(t("auth.sign_in_failed_please_try_again"));
        signedIn(result, t("auth.login_successful"));
      } catch (error) {
        if (!handledAsStatus(error, savedAccountFor(email, live.current.savedAccounts)))
          dispatch({ type: "SET_ERROR", error: signInError(t, error) });
        throw error;
      } finally {
        dispatch({ type: "SET_LOADING", loading: false });
      }
    },
    [handledAsStatus, signedIn, t],
  );

  // A new account, by e-mail or external sign-in: signed in, and with an invite code the
  // inviter prompt marked for it.
  const accountCreated = useCallback(
    (answer: unknown, inviteCode: string | null | undefined) => {
      const result = signInResultOf(answer);
      if (!result) throw new Error(t("auth.sign_up_failed_please_try_again"));
      if (inviteCode?.trim()) markInviterPrompt(result.profileId);
      signedIn(result, t("auth.account_created"));
    },
    [signedIn, t],
  );

  const signUp = useCallback<AuthActions["signUp"]>(
    async ({ email, password, birthday, inviteCode }) => {
      dispatch({ type: "SET_ERROR", error: null });
      try {
        const answer = await callMethod("create_account", {
          email,
          password,
          birthday,
          pushToken: readKey(storedKeys.pushToken),
          inviteCode: inviteCode?.trim() || null,
        });
        accountCreated(answer, inviteCode);
      } catch (error) {
        dispatch({ type: "SET_ERROR", error: signUpError(t, error) });
        throw error;
      }
    },
    [accountCreated, t],
  );

  const googleSignIn = useCallback<AuthActions["googleSignIn"]>(
    async (code, provider) => {
      dispatch({ type: "SET_ERROR", error: null });
      try {
        const answer = (await callMethod("google_sign_in", { code })) as Record<string, unknown> | null;
        if (answer?.status === "accountRequired") return { accountRequired: String(answer.email ?? "") };
        const result = signInResultOf(answer);
        if (!result) throw new Error(t(`auth.${provider}.errors.failed`));
        signedIn(result, t("auth.login_successful"));
        return { signedIn: true };
      } catch (error) {
        if (handledAsStatus(error, null)) throw error;
        const providerName = t(provider === "apple" ? "auth.apple_2" : "auth.google_2");
        const shown =
          problemCode(error) === "email_taken"
            ? { message: t("auth.theres_already_an_account_with_this", { provider: providerName }) }
            : signInError(t, error);
        dispatch({ type: "SET_ERROR", error: shown });
        throw error;
      }
    },
    [handledAsStatus, signedIn, t],
  );

  const googleSignUp = useCallback<AuthActions["googleSignUp"]>(
    async ({ code, birthday, inviteCode }) => {
      dispatch({ type: "SET_ERROR", error: null });
      const answer = await callMethod("google_create_account", {
        code,
        birthday,
        pushToken: readKey(storedKeys.pushToken),
        inviteCode: inviteCode?.trim() || null,
      });
      accountCreated(answer, inviteCode);
    },
    [accountCreated],
  );

  const logout = useCallback(async () => {
    // The ban card is left at the press: a reload or a restart before the native side
    // answers would otherwise find the remembered ban and show the card again, with no
    // way back to the sign-in screen but another press.
    removeKey(keys.banStatus);
    dispatch({ type: "SET_LOADING", loading: true });
    try {
      const token = readKey(storedKeys.pushToken);
      if (token)
        await callMethod("revoke_push_token", { token }).catch((error: unknown) =>
          console.warn("[Auth] could not revoke the push token:", error),
        );
      removeKey(storedKeys.pushTokenSynced);
      await callMethod("logout");
      dispatch({ type: "CLEAR_USER" });
      showToast(t("auth.logged_out"));
    } catch (error) {
      rememberBan(live.current.state.accountStatus);
      const text = errorText(error, t("auth.logout_failed"));
      dispatch({ type: "SET_ERROR", error: { message: text } });
      showToast(text, "error");
      throw error;
    } finally {
      dispatch({ type: "SET_LOADING", loading: false });
    }
  }, [t]);

  const acceptBanAgreement = useCallback(async () => {
    try {
      const answer: unknown = await callMethod("accept_ban_agreement");
      const restriction = signInResultOf(answer)?.restriction ?? (isRestrictionRecord(answer) ? answer : null);
      if (restriction) setStatus({ kind: "restriction", restriction });
      else {
        console.info("[Auth] ban agreement accepted, restriction lifted");
        setStatus(null);
      }
    } catch (error) {
      if (asAppError(error)?.kind === "TokenExpired") setStatus(null);
      throw error;
    }
  }, [setStatus]);

  const switchAccount = useCallback<AuthActions["switchAccount"]>(
    async (profileId) => {
      try {
        const result = signInResultOf(await callMethod("switch_account", { profileId }));
        if (!result) throw new Error(t("auth.failed_to_switch_account"));
        signedIn(result, null);
        showToast(t("auth.switched_account"));
      } catch (error) {
        if (!handledAsStatus(error, profileId)) {
          const text = errorText(error, t("auth.failed_to_switch_account"));
          dispatch({ type: "SET_ERROR", error: { message: text } });
          showToast(text, "error");
        }
        throw error;
      }
    },
    [handledAsStatus, signedIn, t],
  );

  const removeSavedAccount = useCallback<AuthActions["removeSavedAccount"]>(
    async (profileId) => {
      try {
        await callMethod("remove_saved_account", { profileId });
        setSavedAccounts((rows) => rows.filter((r) => r.profileId !== profileId));
      } catch (error) {
        showToast(errorText(error, t("auth.failed_to_remove_saved_account")), "error");
        throw error;
      }
    },
    [t],
  );

  const setError = useCallback((error: AuthError | null) => dispatch({ type: "SET_ERROR", error }), []);
  const clearError = useCallback(() => dispatch({ type: "SET_ERROR", error: null }), []);

  // The session check, once on mount.
  useEffect(() => {
    void Promise.resolve().then(checkAuth);
  }, [checkAuth]);

  // Expiry, bans and restrictions reported from anywhere.
  useEffect(() => {
    const expired = () => dispatch({ type: "SET_TOKEN_EXPIRED", expired: true });
    window.addEventListener("tz:token-expired", expired);
    let heard = () => {};
    sessionEventsHeard.current = new Promise<void>((resolve) => (heard = resolve));
    const stops = [
      subscribe(
        "auth:session-error",
        (payload) => {
          if ((payload as { unauthorized?: unknown } | null)?.unauthorized === true) expired();
        },
        heard,
      ),
      subscribe("auth:banned", (payload) => {
        if (!isBanRecord(payload)) return console.warn("[Auth] unexpected ban payload:", payload);
        setStatus({ kind: "banned", info: payload, profileId: live.current.state.userId });
      }),
      subscribe("auth:restriction", (payload) => {
        if (!isRestrictionRecord(payload)) return console.warn("[Auth] unexpected restriction payload:", payload);
        setStatus({ kind: "restriction", restriction: payload });
      }),
    ];
    return () => {
      window.removeEventListener("tz:token-expired", expired);
      for (const stop of stops) stop();
    };
  }, [setStatus]);

  // A ban changed on the service: ask for a fresh token and take its restriction,
  // unless another profile signed in meanwhile.
  useEffect(() => {
    const changed = () => {
      const profile = live.current.state.userId;
      if (!profile) return;
      const stillSame = () => live.current.state.userId === profile;
      callMethod("refresh_token").then(
        (answer: unknown) => {
          if (!stillSame()) return;
          const restriction = signInResultOf(answer)?.restriction ?? null;
          const shown = live.current.state.accountStatus;
          if (restriction) setStatus({ kind: "restriction", restriction });
          else if (shown?.kind === "restriction" && shown.restriction.kind === "timedBan") {
            console.info("[Auth] ban lifted, leaving the ban screen");
            setStatus(null);
          }
        },
        (error: unknown) => {
          if (!stillSame()) return;
          const ban = asBanned(error);
          if (ban) setStatus({ kind: "banned", info: ban, profileId: profile });
          else if (asAppError(error)?.kind === "TokenExpired") dispatch({ type: "SET_TOKEN_EXPIRED", expired: true });
          else console.warn("[Auth] refresh after a ban change failed:", error);
        },
      );
    };
    window.addEventListener("tz:account-ban-changed", changed);
    return () => window.removeEventListener("tz:account-ban-changed", changed);
  }, [setStatus]);

  // The ban screen survives a restart when the native side has no session any more. It is
  // written when a ban is shown, not on every redraw, so a sign-out under way keeps it
  // forgotten.
  const { accountStatus, userId, isLoading } = state;
  useEffect(() => rememberBan(accountStatus), [accountStatus]);
  useEffect(() => {
    if (accountStatus?.kind !== "banned" && !isLoading) removeKey(keys.banStatus);
  }, [accountStatus, isLoading]);

  // While a timed ban is shown the chat's realtime layer is not running; the ban screen
  // keeps its own connection so that a ban lifted on the service ends the screen at once.
  const timedBan = userId !== null && accountStatus?.kind === "restriction" && accountStatus.restriction.kind === "timedBan";
  useEffect(() => {
    if (!timedBan) return;
    const stop = subscribe("api-ws://event", (payload) => {
      if (isBanChangeFrame(payload)) window.dispatchEvent(new Event("tz:account-ban-changed"));
    });
    callMethod("ws_connect").catch((error: unknown) => console.warn("[Auth] ws_connect during a ban failed", error));
    return stop;
  }, [timedBan]);
  // Once the ban screen is gone for a profile still signed in, the connection starts over
  // with the session that no longer carries the ban.
  const banShown = useRef(false);
  useEffect(() => {
    if (timedBan) banShown.current = true;
    else if (banShown.current) {
      banShown.current = false;
      if (userId) callMethod("ws_reconnect").catch((error: unknown) => console.warn("[Auth] ws_reconnect after a ban failed", error));
    }
  }, [timedBan, userId]);

  useEffect(() => {
    if (isLoading) return;
    if (userId) writeKey(keys.userId, userId);
    else removeKey(keys.userId);
  }, [userId, isLoading]);

  // Push tokens come only from a platform push channel, which the desktop lacks; a
  // token that does arrive is kept and sent for the signed-in profile.
  useEffect(() => {
    if (!userId) return;
    const sync = () => {
      const token = readKey(storedKeys.pushToken);
      const mark = token ? `${token}::${userId}` : null;
      if (!token || readKey(storedKeys.pushTokenSynced) === mark) return;
      callMethod("sync_push_token", { token }).then(
        () => writeKey(storedKeys.pushTokenSynced, mark!),
        (error: unknown) => console.warn("[Auth] push token sync failed:", error),
      );
    };
    const arrived = (e: Event) => {
      const token = (e as CustomEvent<{ token?: unknown }>).detail?.token;
      if (typeof token === "string" && token !== "") writeKey(storedKeys.pushToken, token);
      sync();
    };
    window.addEventListener("tz:fcm-token-selfhosted", arrived);
    sync();
    const timer = setInterval(sync, 5000);
    return () => {
      window.removeEventListener("tz:fcm-token-selfhosted", arrived);
      clearInterval(timer);
    };
  }, [userId]);

  // A new profile starts with a clean slate; the per-profile data layer hooks its
  // opening in here, and the settings count as ready once it is done.
  const previousUser = useRef<string | null | undefined>(undefined);
  const [readyFor, setReadyFor] = useState<string | null | undefined>(undefined);
  useEffect(() => {
    if (isLoading) return;
    if (previousUser.current !== undefined && previousUser.current !== userId) {
      removeSessionKeysWithPrefix("grid-scroll-");
      if (previousUser.current !== null) queryClient.clear();
    }
    previousUser.current = userId;
    let current = true;
    void Promise.resolve().then(() => current && setReadyFor(userId));
    return () => {
      current = false;
    };
  }, [userId, isLoading, queryClient]);

  const settingsReady = !isLoading && readyFor === userId;
  const value = useMemo(() => ({ ...state, settingsReady }), [state, settingsReady]);
  const actions = useMemo<AuthActions>(
    () => ({
      savedAccounts,
      login,
      signUp,
      googleSignIn,
      googleSignUp,
      logout,
      checkAuth,
      acceptBanAgreement,
      switchAccount,
      removeSavedAccount,
      setError,
      clearError,
    }),
    [savedAccounts, login, signUp, googleSignIn, googleSignUp, logout, checkAuth, acceptBanAgreement, switchAccount, removeSavedAccount, setError, clearError],
  );
  return (
    <AuthContext.Provider value={value}>
      <AuthActionsContext.Provider value={actions}>{children}</AuthActionsContext.Provider>
    </AuthContext.Provider>
  );
}

