import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { showToast } from "../../kit";
import { callMethod } from "../../net/callMethod";
import { Button, Card, Stack } from "../../kit";
import { refreshAssignments } from "../../net/assignments";
import { ChangeEmailSheet } from "../../domain/account/ChangeEmailSheet";
import { useDomainApi } from "../../domain/useDomainApi";
import { makeAccountApi } from "../../domain/account/api";
import { CodeInput } from "../../kit";
import { ErrorNote } from "../../domain/auth/components";
import { resendCodeError, verifyCodeError, type ScreenError } from "../../domain/auth/errors";
import { isSixDigitCode } from "../../domain/auth/rules";
import "../../domain/auth/auth.css";

// The in-app confirmation of the account's e-mail address: the 6-digit code from the
// e-mail, a new code at most once a minute.

export const resendWaitMs = 60_000;

export function EmailVerificationScreen({
  required,
  onDone,
  onLater,
  onSignOut,
}: {
  required: boolean;
  onDone(): void;
  onLater(): void;
  onSignOut(): void;
}) {
  const { t } = useTranslation();
  const api = useDomainApi(makeAccountApi);
  const [email, setEmail] = useState<string | null>(null);
  const [code, setCode] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<ScreenError | null>(null);
  const [resendAt, setResendAt] = useState(0);
  const [now, setNow] = useState(() => Date.now());
  const [changing, setChanging] = useState(false);

  const finish = async () => {
    await callMethod("refresh_token").catch(() => {});
    await refreshAssignments().catch(() => {});
    showToast(t("auth.verify_email.confirmed_toast"));
    onDone();
  };

  // The address, and whether it was confirmed elsewhere (the link), on opening and
  // whenever the window comes back.
  useEffect(() => {
    let live = true;
    const load = () =>
      api.getMe().then(
        (me) => {
          if (!live) return;
          if (typeof me.email === "string") setEmail(me.email);
          if (me.emailVerified === true) void finish();
        },
        () => {},
      );
    void load();
    const visible = () => document.visibilityState === "visible" && void load();
    document.addEventListener("visibilitychange", visible);
    return () => {
      live = false;
      document.removeEventListener("visibilitychange", visible);
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  useEffect(() => {
    if (resendAt <= now) return;
    const timer = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(timer);
  }, [resendAt, now]);

  const confirm = async (value = code) => {
    if (!isSixDigitCode(value) || busy) return;
    setBusy(true);
    setError(null);
    try {
      await api.verifyEmail(value);
      await finish();
    } catch (e) {
      setError(verifyCodeError(t, e));
    } finally {
      setBusy(false);
    }
  };

  const resend = async () => {
    try {
      await api.resendEmailCode();
      const at = Date.now() + resendWaitMs;
      setResendAt(at);
      setNow(Date.now());
      showToast(t("auth.new_code_sent"));
    } catch (e) {
      showToast(resendCodeError(t, e).message, "error");
    }
  };

  const waitSeconds = Math.max(0, Math.ceil((resendAt - now) / 1000));
  return (
    <main className="app-shell auth-screen" data-gate="email-verification" data-screen="email-verification">
      <Card padding="lg" elevated className="auth-card">
        <form
          noValidate
          onSubmit={(e) => {
            e.preventDefault();
            void confirm();
          }}
        >
          <Stack gap={2}>
            <h1>{t("auth.verify_email.title")}</h1>
            <p className="auth-subtitle">
              {t("auth.verify_email.sent_code_to", { email: email ?? t("auth.verify_email.your_address") })}
            </p>
            <CodeInput label={t("auth.form.code")} value={code} onChange={setCode} onComplete={(c) => void confirm(c)} autoFocus />
            <ErrorNote error={error} />
            <Button type="submit" variant="primary" size="lg" fullWidth disabled={!isSixDigitCode(code)} loading={busy}>
              {t("auth.verify_email.confirm")}
            </Button>
            <Button variant="ghost" fullWidth disabled={waitSeconds > 0} onClick={() => void resend()}>
              {waitSeconds > 0 ? t("auth.verify_email.resend_wait", { seconds: waitSeconds }) : t("auth.verify_email.resend")}
            </Button>
            <p className="auth-switch">
              {t("account_settings.wrong_address")}{" "}
              <button type="button" className="auth-link-inline" onClick={() => setChanging(true)}>
                {t("account_settings.change_it")}
              </button>
            </p>
            {required ? (
              <Button variant="ghost" fullWidth onClick={onSignOut}>
                {t("auth.verify_email.sign_out")}
              </Button>
            ) : (
              <Button variant="ghost" fullWidth onClick={onLater}>
                {t("auth.verify_email.later")}
              </Button>
            )}
          </Stack>
        </form>
      </Card>
      {/* A new address arrives confirmed by its own code: nothing is left to confirm. */}
      <ChangeEmailSheet open={changing} onOpenChange={setChanging} wasConfirmed={false} onChanged={() => onDone()} />
    </main>
  );
}
