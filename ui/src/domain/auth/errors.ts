import type { TFunction } from "i18next";
import { asAppError, problemCode } from "../../bridge/errors";
import { ApiProblem } from "../../net/errors";
import { errorText } from "../../net/errors";

// The texts an auth screen shows for a failure, chosen by the service's problem code
// or the native error's kind. Every table returns {message, detail?}.

export interface ScreenError {
  message: string;
  detail?: string;
}

export type Provider = "google" | "apple";

export function providerOf(value: unknown): Provider {
  return value === "apple" ? "apple" : "google";
}

function pretty(error: unknown): string | undefined {
  if (!asAppError(error) && !(error instanceof Error && error.message)) return undefined;
  return errorText(error, "");
}

// Sign-in, and the fallback of sign-up with its own default text.
export function signInError(t: TFunction, error: unknown, fallback = t("auth.sign_in_failed_please_try_again")): ScreenError {
  if (problemCode(error) === "invalid_credentials") return { message: t("auth.invalid_email_or_password_please_check") };
  const known = asAppError(error);
  if (known?.kind === "Connect")
    return { message: t("auth.couldnt_connect_check_your_internet_connection"), detail: known.prettyMessage };
  if (known?.kind === "Http") return { message: fallback, detail: known.prettyMessage };
  return { message: known?.prettyMessage || fallback };
}

const signUpCodes: Record<string, string> = {
  validation_failed: "auth.sign_up.errors.invalid_input",
  email_taken: "auth.sign_up.errors.email_taken",
  password_too_weak: "password_rules.not_met",
  invite_required: "auth.sign_up.errors.invite_required",
  invite_invalid: "auth.sign_up.errors.invite_invalid",
};

export function signUpError(t: TFunction, error: unknown): ScreenError {
  const key = signUpCodes[problemCode(error) ?? ""];
  if (key) return { message: t(key) };
  return signInError(t, error, t("auth.sign_up_failed_please_try_again"));
}

// The browser return's error word; null for "cancelled", which shows nothing.
export function externalError(t: TFunction, provider: Provider, word: string): ScreenError | null {
  if (word === "cancelled") return null;
  if (word === "unverified_email") return { message: t(`auth.${provider}.errors.unverified_email`) };
  if (word === "expired") return { message: t(`auth.${provider}.errors.expired`) };
  return { message: t(`auth.${provider}.errors.failed`) };
}

// Account creation after an external sign-in: an expired sign-in reads as the
// provider's "took too long", the rest as sign-up.
export function externalSignUpError(t: TFunction, provider: Provider, error: unknown): ScreenError {
  if (problemCode(error) === "invalid_credentials") return { message: t(`auth.${provider}.errors.expired`) };
  return signUpError(t, error);
}

export function sendCodeError(t: TFunction, error: unknown): ScreenError {
  return { message: pretty(error) || t("auth.couldnt_send_the_code_please_try") };
}

export function resetError(t: TFunction, error: unknown): ScreenError {
  const code = problemCode(error);
  if (code === "code_invalid") return { message: t("auth.this_code_is_wrong_expired_or") };
  if (code === "password_too_weak") return { message: t("password_rules.not_met") };
  return { message: pretty(error) || t("auth.couldnt_change_the_password_please_try") };
}

// The in-app confirmation of the e-mail address (POST /me/email/verify and /code).
export function verifyCodeError(t: TFunction, error: unknown): ScreenError {
  if (error instanceof ApiProblem) {
    if (error.code === "action_not_allowed") return { message: t("auth.verify_email.errors.expired") };
    if (error.code === "rate_limited") return { message: t("auth.verify_email.errors.rate_limited") };
    return { message: t("auth.verify_email.errors.wrong_code") };
  }
  return { message: pretty(error) || t("auth.verify_email.errors.generic") };
}

export function resendCodeError(t: TFunction, error: unknown): ScreenError {
  if (error instanceof ApiProblem && error.code === "rate_limited")
    return { message: t("auth.verify_email.errors.rate_limited") };
  return { message: t("auth.verify_email.errors.send_failed") };
}
