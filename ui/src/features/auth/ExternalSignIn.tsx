import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { useLocation, useNavigate } from "react-router";
import { callMethod } from "../../net/callMethod";
import { asAppError } from "../../bridge/errors";
import { subscribe } from "../../bridge/shell";
import { Button, Stack } from "../../kit";
import { useAuth } from "../../domain/auth/AuthProvider";
import { ErrorNote, useAddProfileMode } from "../../domain/auth/components";
import { externalError, providerOf, type Provider, type ScreenError } from "../../domain/auth/errors";
import { useProviderAvailable } from "../../domain/auth/remote";

// Sign-in through the system browser: the native side opens it and reports the
// provider's code as the "auth:google" event, or the return page hands it over.

// A code is exchanged once per page, whether it came as the event, the return page's
// state or both, and whichever screen was showing.
const exchanged = new Set<string>();
export function claimCode(code: string): boolean {
  if (exchanged.has(code)) return false;
  exchanged.add(code);
  return true;
}

type Phase = "idle" | "waiting" | "working";

export interface ReturnState {
  provider?: unknown;
  googleCode?: unknown;
  googleError?: unknown;
}

function useExchange(provider: Provider) {
  const { googleSignIn } = useAuth();
  const navigate = useNavigate();
  const { addProfile, withMode } = useAddProfileMode();
  return async (code: string) => {
    const outcome = await googleSignIn(code, provider);
    if ("accountRequired" in outcome)
      void navigate(withMode("/auth/google/sign-up"), {
        replace: addProfile,
        state: { code, email: outcome.accountRequired, provider },
      });
    else void navigate("/");
  };
}

function ExternalSignInButton({ provider, onStart }: { provider: Provider; onStart(): void }) {
  const { t } = useTranslation();
  const available = useProviderAvailable(provider);
  const [phase, setPhase] = useState<Phase>("idle");
  const [error, setError] = useState<ScreenError | null>(null);
  const exchange = useExchange(provider);
  const location = useLocation();
  const navigate = useNavigate();
  const run = useRef(exchange);
  useEffect(() => {
    run.current = exchange;
  });

  const start = async (code: string) => {
    if (!claimCode(code)) return;
    setPhase("working");
    setError(null);
    try {
      await run.current(code);
    } catch {
      // The provider shows the failure; the button is ready for another try.
    }
    setPhase("idle");
  };
  const startRef = useRef(start);
  useEffect(() => {
    startRef.current = start;
  });

  // The browser's answer while this screen is showing.
  useEffect(
    () =>
      subscribe("auth:google", (payload) => {
        const event = (payload ?? {}) as { provider?: unknown; code?: unknown; error?: unknown };
        if (providerOf(event.provider ?? "google") !== provider) return;
        if (typeof event.code === "string" && event.code !== "") void startRef.current(event.code);
        else if (typeof event.error === "string") {
          setPhase("idle");
          setError(externalError(t, provider, event.error));
          void callMethod("google_sign_in_cancel").catch(() => {});
        }
      }),
    [provider, t],
  );

  // The return page's hand-over, taken once and removed from the history entry.
  const handed = location.state as ReturnState | null;
  useEffect(() => {
    if (!handed || providerOf(handed.provider) !== provider) return;
    if (typeof handed.googleCode !== "string" && typeof handed.googleError !== "string") return;
    void navigate(`${location.pathname}${location.search}`, { replace: true, state: null });
    const code = handed.googleCode;
    const word = String(handed.googleError);
    void Promise.resolve().then(() =>
      typeof code === "string" ? startRef.current(code) : setError(externalError(t, provider, word)),
    );
  }, [handed, provider, location.pathname, location.search, navigate, t]);

  const begin = async () => {
    onStart();
    setError(null);
    setPhase("waiting");
    try {
      await callMethod("google_sign_in_begin", { provider });
    } catch (e) {
      setPhase("idle");
      setError({
        message:
          asAppError(e)?.kind === "RateLimited" ? t("auth.too_many_attempts_please_try_again") : t(`auth.${provider}.errors.failed`),
      });
    }
  };

  if (!available && phase === "idle" && !error) return null;
  const name = t(provider === "apple" ? "auth.apple_2" : "auth.google_2");
  return (
    <Stack gap={1}>
      <Button
        variant="secondary"
        fullWidth
        size="lg"
        loading={phase !== "idle"}
        data-provider={provider}
        iconStart={<span className={`auth-provider-mark auth-provider-${provider}`} aria-hidden="true" />}
        onClick={() => void begin()}
      >
        {phase === "working" ? t("auth.signing_you_in") : t("auth.form.continue_with", { provider: name })}
      </Button>
      <ErrorNote error={error} />
    </Stack>
  );
}

export function ExternalSignInButtons() {
  const { clearError } = useAuth();
  return (
    <Stack gap={1} className="auth-external">
      <ExternalSignInButton provider="apple" onStart={clearError} />
      <ExternalSignInButton provider="google" onStart={clearError} />
    </Stack>
  );
}
