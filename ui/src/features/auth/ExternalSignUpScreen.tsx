import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { Navigate, useLocation, useNavigate } from "react-router";
import { callMethod } from "../../net/callMethod";
import { Button, Stack } from "../../kit";
import { useAuth } from "../../domain/auth/AuthProvider";
import { AuthFrame, BirthdayField, ClosedNotice, ErrorNote, InviteCodeField, useAuthTitle } from "../../domain/auth/components";
import { externalSignUpError, providerOf, type Provider, type ScreenError } from "../../domain/auth/errors";
import { LegalNotice } from "./LegalNotice";
import { useRegistrationMode } from "../../domain/auth/remote";
import { checkBirthday, inviteCodeToSend } from "../../domain/auth/rules";

// "/auth/google/sign-up": the provider knew no account for this address; the person
// gives what a new account needs, and the pending sign-in becomes the account.

export interface PendingExternal {
  code: string;
  email: string;
  provider: Provider;
}

export function pendingExternalOf(state: unknown): PendingExternal | null {
  if (typeof state !== "object" || state === null) return null;
  const s = state as Record<string, unknown>;
  if (typeof s.code !== "string" || typeof s.email !== "string") return null;
  return { code: s.code, email: s.email, provider: providerOf(s.provider) };
}

export default function ExternalSignUpScreen() {
  const { state, search } = useLocation();
  const pending = pendingExternalOf(state);
  if (!pending) return <Navigate to="/auth/sign-in" replace />;
  return <ExternalSignUpForm pending={pending} invite={new URLSearchParams(search).get("invite") ?? ""} />;
}

function ExternalSignUpForm({ pending, invite }: { pending: PendingExternal; invite: string }) {
  const { t } = useTranslation();
  const navigate = useNavigate();
  const { googleSignUp, clearError } = useAuth();
  const mode = useRegistrationMode();
  const { title, subtitle } = useAuthTitle(t("auth.almost_there"), "sign_up");
  const [birthday, setBirthday] = useState("");
  const [inviteCode, setInviteCode] = useState(invite.toUpperCase());
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<ScreenError | null>(null);
  useEffect(() => clearError, [clearError]);

  const checked = checkBirthday(birthday);
  const ready = checked.ok && (mode !== "invite" || inviteCodeToSend(inviteCode) !== null);

  const submit = async () => {
    if (!checked.ok) return;
    setBusy(true);
    setError(null);
    try {
      await googleSignUp({ code: pending.code, provider: pending.provider, birthday: checked.utcMs, inviteCode: inviteCodeToSend(inviteCode) });
      void navigate("/");
    } catch (e) {
      setError(externalSignUpError(t, pending.provider, e));
    } finally {
      setBusy(false);
    }
  };

  const cancel = () => {
    void callMethod("google_sign_in_cancel").catch(() => {});
    void navigate("/auth/sign-in");
  };

  return (
    <AuthFrame
      screen="/auth/google/sign-up"
      title={title}
      subtitle={subtitle ?? t("auth.just_a_few_more_details_and")}
      footer={mode === "closed" ? undefined : <LegalNotice which="sign_up" />}
    >
      {mode === "closed" ? (
        <ClosedNotice />
      ) : (
        <form
          noValidate
          onSubmit={(e) => {
            e.preventDefault();
            if (ready) void submit();
          }}
        >
          <Stack gap={2}>
            <p className="auth-subtitle">{pending.email}</p>
            <BirthdayField value={birthday} onChange={setBirthday} />
            <InviteCodeField value={inviteCode} required={mode === "invite"} onChange={setInviteCode} />
            <ErrorNote error={error} />
            <Button type="submit" variant="primary" size="lg" fullWidth disabled={!ready} loading={busy}>
              {busy ? t("auth.creating_account") : t("auth.create_account")}
            </Button>
          </Stack>
        </form>
      )}
      <Button variant="ghost" fullWidth onClick={cancel}>
        {t("auth.cancel")}
      </Button>
    </AuthFrame>
  );
}
