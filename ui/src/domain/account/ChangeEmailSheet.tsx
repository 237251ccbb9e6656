import { useState } from "react";
import { useTranslation } from "react-i18next";
import { Button, Dialog, Stack, TextField, showToast } from "../../kit";
import { callMethod } from "../../net/callMethod";
import { refreshAssignments } from "../../net/assignments";
import { CodeInput } from "../../kit";
import { isSixDigitCode } from "../auth/rules";
import { useDomainApi } from "../useDomainApi";
import { makeAccountApi } from "./api";
import { emailChangeConfirmError, emailChangeRequestError } from "./errors";
import "./account.css";

// A new address in two steps: the password proves it is the owner, the code that the new
// address receives proves the address. The new address counts as confirmed.

export function ChangeEmailSheet({
  open,
  onOpenChange,
  wasConfirmed,
  onChanged,
}: {
  open: boolean;
  onOpenChange(open: boolean): void;
  wasConfirmed: boolean;
  onChanged(email: string): void;
}) {
  const { t } = useTranslation();
  const api = useDomainApi(makeAccountApi);
  const [step, setStep] = useState<"form" | "code">("form");
  const [email, setEmail] = useState("");
  const [password, setPassword] = useState("");
  const [code, setCode] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const close = (next: boolean) => {
    if (!next) {
      setStep("form");
      setEmail("");
      setPassword("");
      setCode("");
      setError(null);
    }
    onOpenChange(next);
  };

  const sendCode = async (again: boolean) => {
    setBusy(true);
    setError(null);
    try {
      await api.requestEmailChange(email, password);
      if (again) showToast(t("account_settings.new_code_sent"));
      setStep("code");
    } catch (e) {
      setError(emailChangeRequestError(t, e));
    } finally {
      setBusy(false);
    }
  };

  const confirm = async (value = code) => {
    if (!isSixDigitCode(value) || busy) return;
    setBusy(true);
    setError(null);
    try {
      const changed = await api.confirmEmailChange(value);
      await callMethod("set_session_email", { email: changed }).catch((e: unknown) =>
        console.warn("[account] the session kept the old address:", e),
      );
      // An address confirmed only now changes what the token and the flags say.
      if (!wasConfirmed) {
        await callMethod("refresh_token").catch(() => {});
        await refreshAssignments().catch(() => {});
      }
      onChanged(changed);
      showToast(t("account_settings.your_e_mail_address_is_now", { email: changed }));
      close(false);
    } catch (e) {
      setError(emailChangeConfirmError(t, e));
    } finally {
      setBusy(false);
    }
  };

  return (
    <Dialog open={open} onOpenChange={close} title={t("account_settings.change_email_title")} description={t("account_settings.change_email_subtitle")}>
      <form
        noValidate
        onSubmit={(e) => {
          e.preventDefault();
          if (step === "form") void sendCode(false);
          else void confirm();
        }}
      >
        <Stack gap={2}>
          {step === "form" ? (
            <>
              <TextField
                label={t("account_settings.new_email")}
                type="email"
                autoComplete="email"
                maxLength={254}
                value={email}
                onChange={(e) => setEmail(e.target.value)}
              />
              <TextField
                label={t("account_settings.current_password")}
                type="password"
                autoComplete="current-password"
                maxLength={128}
                value={password}
                onChange={(e) => setPassword(e.target.value)}
              />
            </>
          ) : (
            <>
              <p className="account-hint">{t("account_settings.code_sent_to", { email: email.trim().toLowerCase() })}</p>
              <CodeInput label={t("auth.form.code")} value={code} onChange={setCode} onComplete={(c) => void confirm(c)} autoFocus />
            </>
          )}
          {error && (
            <p className="account-error" role="alert">
              {error}
            </p>
          )}
          {step === "form" ? (
            <Button type="submit" variant="primary" fullWidth disabled={email.trim() === "" || password === ""} loading={busy}>
              {t("account_settings.send_code")}
            </Button>
          ) : (
            <>
              <Button type="submit" variant="primary" fullWidth disabled={!isSixDigitCode(code)} loading={busy}>
                {t("account_settings.change_address")}
              </Button>
              <Button variant="ghost" fullWidth disabled={busy} onClick={() => void sendCode(true)}>
                {t("account_settings.send_new_code")}
              </Button>
            </>
          )}
        </Stack>
      </form>
    </Dialog>
  );
}
