import type { TFunction } from "i18next";
import { asAppError, problemCode } from "../../bridge/errors";

// The texts the account-status cards show for a failure.

export type AppealOutcome = "sent" | "not_banned" | "pending" | "granted" | "rejected";

const outcomeKeys: Record<AppealOutcome, string> = {
  sent: "account_status.your_appeal_was_sent_a_moderator",
  not_banned: "account_status.this_account_isnt_banned_you_can",
  pending: "account_status.you_already_appealed_this_ban_its",
  granted: "account_status.your_appeal_was_granted_you_can",
  rejected: "account_status.your_appeal_for_this_ban_was",
};

// An outcome this app does not know reads as sent: the service took the appeal.
export function appealOutcomeText(t: TFunction, outcome: unknown): string {
  const key = typeof outcome === "string" && outcome in outcomeKeys ? outcomeKeys[outcome as AppealOutcome] : outcomeKeys.sent;
  return t(key);
}

export function appealError(t: TFunction, error: unknown): string {
  if (problemCode(error) === "invalid_credentials") return t("account_status.wrong_e_mail_or_password");
  const known = asAppError(error);
  if (known?.kind === "RateLimited") return t("account_status.too_many_attempts_please_wait_a");
  return known?.prettyMessage || t("account_status.the_appeal_couldnt_be_sent_please");
}
