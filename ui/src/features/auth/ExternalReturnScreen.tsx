import { useTranslation } from "react-i18next";
import { Navigate, useLocation } from "react-router";
import { AuthFrame } from "../../domain/auth/components";
import type { Provider } from "../../domain/auth/errors";

// "/auth/google" and "/auth/apple": where the provider sends the browser back. In the
// system browser the page only says to go back; inside the app it hands the code or
// the error to the sign-in screen.

export function returnTarget(provider: Provider, hash: string): { desktop: true } | { state: Record<string, string> | null } {
  const params = new URLSearchParams(hash.replace(/^#/, ""));
  if (params.get("to") === "desktop") return { desktop: true };
  const code = params.get("code");
  const error = params.get("error");
  if (code) return { state: { provider, googleCode: code } };
  if (error && error !== "cancelled") return { state: { provider, googleError: error } };
  return { state: null };
}

export function ExternalReturnScreen({ provider }: { provider: Provider }) {
  const { t } = useTranslation();
  const { hash } = useLocation();
  const target = returnTarget(provider, hash);
  if ("state" in target) return <Navigate to="/auth/sign-in" replace state={target.state} />;
  return (
    <AuthFrame screen={`/auth/${provider}`} title={t("auth.back_to_the_app")}>
      <p className="auth-subtitle">{t("auth.you_can_close_this_window_and")}</p>
    </AuthFrame>
  );
}

export const GoogleReturnScreen = () => <ExternalReturnScreen provider="google" />;
export const AppleReturnScreen = () => <ExternalReturnScreen provider="apple" />;
