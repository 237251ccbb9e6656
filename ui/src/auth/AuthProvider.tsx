import { createContext, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { asAppError } from "../bridge/errors";
import { callMethod } from "../net/callMethod";
import { keys, readJson, removeKey, removeSessionKeysWithPrefix, writeKey } from "../storage/local";
import { useQueryClient } from "@tanstack/react-query";

// The session as the routes and gates see it. The sign-in flows and the account
// screens build on this provider.

export interface AuthState {
  userId: string | null;
  isLoading: boolean;
  error: string | null;
  settingsReady: boolean;
  tokenExpired: boolean;
  // {kind "banned", info, profileId} or {kind "restriction", restriction}.
  accountStatus: Record<string, unknown> | null;
}

const initial: AuthState = {
  userId: null,
  isLoading: true,
  error: null,
  settingsReady: false,
  tokenExpired: false,
  accountStatus: null,
};

export const AuthContext = createContext<AuthState>(initial);

export function useAuth(): AuthState {
  return useContext(AuthContext);
}

export function AuthProvider({ children }: { children: ReactNode }) {
  const [state, setState] = useState<AuthState>(initial);
  const queryClient = useQueryClient();

  // The session check, once on mount.
  useEffect(() => {
    let live = true;
    const update = (next: Partial<AuthState>) => {
      if (live) setState((s) => ({ ...s, ...next }));
    };
    callMethod("auth_state").then(
      (profileId) => {
        if (profileId === null || profileId === undefined) {
          removeKey(keys.userId);
          const ban = readJson<{ info?: Record<string, unknown>; profileId?: unknown } | null>(keys.banStatus, null);
          update({
            userId: null,
            isLoading: false,
            accountStatus: ban?.info ? { kind: "banned", info: ban.info, profileId: ban.profileId ?? null } : null,
          });
          return;
        }
        const userId = String(profileId);
        writeKey(keys.userId, userId);
        update({ userId, isLoading: false });
        callMethod("list_saved_accounts").catch(() => {});
        callMethod("account_restriction").then(
          (restriction) => update({ accountStatus: restriction ? { kind: "restriction", restriction } : null }),
          (error: unknown) => console.warn("[Auth] account restriction check failed:", error),
        );
      },
      (error: unknown) => {
        const known = asAppError(error);
        if (known?.kind === "NotInitialized") update({ userId: null, isLoading: false });
        else update({ isLoading: false, error: known?.prettyMessage ?? "Failed to check auth status" });
      },
    );
    const expired = () => update({ tokenExpired: true });
    window.addEventListener("tz:token-expired", expired);
    return () => {
      live = false;
      window.removeEventListener("tz:token-expired", expired);
    };
  }, []);

  // A new user starts with a clean slate; the per-profile data layer hooks its opening
  // in here, and the settings count as ready once it is done.
  const { userId, isLoading } = state;
  const previousUser = useRef<string | null | undefined>(undefined);
  const [readyFor, setReadyFor] = useState<string | null | undefined>(undefined);
  useEffect(() => {
    if (isLoading) return;
    if (previousUser.current !== undefined && previousUser.current !== userId) {
      removeSessionKeysWithPrefix("grid-scroll-");
      queryClient.clear();
    }
    previousUser.current = userId;
    let live = true;
    void Promise.resolve().then(() => live && setReadyFor(userId));
    return () => {
      live = false;
    };
  }, [userId, isLoading, queryClient]);

  const settingsReady = !isLoading && readyFor === userId;
  const value = useMemo(() => ({ ...state, settingsReady }), [state, settingsReady]);
  return <AuthContext.Provider value={value}>{children}</AuthContext.Provider>;
}
