import type { TFunction } from "i18next";
import { asAppError, problemCode } from "../../bridge/errors";
import { ApiProblem } from "../../net/errors";

// The texts the account page shows for a failure, by the service's problem code.

function codeOf(error: unknown): string | undefined {
  return error instanceof ApiProblem ? error.code : problemCode(error);
}

export function emailChangeRequestError(t: TFunction, error: unknown): string {
  switch (codeOf(error)) {
    case "invalid_credentials":
      return t("account_settings.the_password_is_wrong");
    case "email_taken":
      return t("account_settings.this_e_mail_address_already_belongs");
    case "action_not_allowed":
      return t("account_settings.this_is_already_your_e_mail");
    case "validation_failed":
      return t("account_settings.enter_a_valid_e_mail_address");
    case "rate_limited":
      return t("account_settings.too_many_attempts_please_wait_a");
    default:
      return t("account_settings.the_e_mail_couldnt_be_sent");
  }
}

export function emailChangeConfirmError(t: TFunction, error: unknown): string {
  switch (codeOf(error)) {
    case "code_invalid":
      return t("account_settings.this_code_is_wrong_expired_or");
    case "email_taken":
      return t("account_settings.this_e_mail_address_already_belongs");
    case "rate_limited":
      return t("account_settings.too_many_attempts_please_wait_a");
    default:
      return t("account_settings.couldnt_change_the_e_mail_address");
  }
}

export function passwordChangeError(t: TFunction, error: unknown): string {
  const code = codeOf(error);
  if (code === "invalid_credentials") return t("account_settings.the_current_password_is_wrong");
  if (code === "validation_failed" || code === "password_too_weak") return t("account_settings.this_password_doesnt_meet_the_requirements");
  const known = asAppError(error);
  if (code === "rate_limited" || known?.kind === "RateLimited") return t("account_settings.too_many_attempts_please_wait_a");
  return known?.prettyMessage || t("account_settings.couldnt_change_the_password_please_try");
}

export function deletionError(t: TFunction, error: unknown): string {
  return codeOf(error) === "code_invalid"
    ? t("account_settings.this_code_is_wrong_expired_or")
    : t("account_settings.couldnt_delete_the_account_please_try");
}

export function deletionCodeError(t: TFunction, error: unknown): string {
  return codeOf(error) === "rate_limited"
    ? t("account_settings.too_many_requests_please_wait_a")
    : t("account_settings.couldnt_send_the_code_please_try");
}
