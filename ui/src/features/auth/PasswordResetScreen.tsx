import { zodResolver } from "@hookform/resolvers/zod";
import { useEffect, useMemo, useState } from "react";
import { useForm, useWatch } from "react-hook-form";
import { useTranslation } from "react-i18next";
import { useLocation, useNavigate } from "react-router";
import { z } from "zod";
import { showToast } from "../../kit";
import { callMethod } from "../../net/callMethod";
import { Button, Stack, TextField } from "../../kit";
import { CodeInput } from "../../kit";
import { AuthFrame, ErrorNote, PolicyChips, useAuthNavigate } from "../../domain/auth/components";
import { resetError, sendCodeError, type ScreenError } from "../../domain/auth/errors";
import { usePasswordPolicy } from "../../domain/auth/remote";
import { isSixDigitCode, passwordMeetsPolicy, type PasswordPolicy } from "../../domain/auth/rules";

// "/auth/password-reset": a code by e-mail, then the code with the new password. A
// link from the e-mail carries both address and code in the fragment.

export const newPasswordMaxLength = 128;

export function resetSchema(policy: PasswordPolicy) {
  return z.object({
    code: z.string().refine(isSixDigitCode),
    password: z.string().max(newPasswordMaxLength).refine((v) => passwordMeetsPolicy(v, policy)),
  });
}
type ResetForm = z.infer<ReturnType<typeof resetSchema>>;

// The e-mail link's fragment: "#email=…&code=123456".
export function resetLink(hash: string): { email: string; code: string } | null {
  const params = new URLSearchParams(hash.replace(/^#/, ""));
  const email = params.get("email");
  const code = params.get("code");
  return email && isSixDigitCode(code) ? { email, code } : null;
}

export default function PasswordResetScreen() {
  const { t } = useTranslation();
  const location = useLocation();
  const navigate = useNavigate();
  const go = useAuthNavigate();
  const policy = usePasswordPolicy();
  const [link] = useState(() => resetLink(location.hash));
  const [step, setStep] = useState<"email" | "code">(link ? "code" : "email");
  const [email, setEmail] = useState(link?.email ?? new URLSearchParams(location.search).get("email") ?? "");
  const [sending, setSending] = useState(false);
  const [error, setError] = useState<ScreenError | null>(null);
  const [passwordFocused, setPasswordFocused] = useState(false);

  // The code does not stay in the address bar or the history.
  useEffect(() => {
    if (location.hash) void navigate(`${location.pathname}${location.search}`, { replace: true });
  }, [location.hash, location.pathname, location.search, navigate]);

  const resolver = useMemo(() => zodResolver(resetSchema(policy)), [policy]);
  const form = useForm<ResetForm>({ resolver, mode: "onChange", defaultValues: { code: link?.code ?? "", password: "" } });
  const { trigger } = form;
  const password = useWatch({ control: form.control, name: "password" });
  const code = useWatch({ control: form.control, name: "code" });
  useEffect(() => {
    void trigger();
  }, [policy, trigger]);

  const sendCode = async (again: boolean) => {
    setSending(true);
    setError(null);
    try {
      await callMethod("forgot_password", { email: email.trim() });
      if (again) {
        form.setValue("code", "", { shouldValidate: true });
        showToast(t("auth.new_code_sent"));
      } else setStep("code");
    } catch (e) {
      if (again) showToast(sendCodeError(t, e).message, "error");
      else setError(sendCodeError(t, e));
    } finally {
      setSending(false);
    }
  };

  const reset = form.handleSubmit(async ({ code, password }) => {
    setError(null);
    try {
      await callMethod("reset_password", { email: email.trim(), code, password });
      showToast(t("auth.password_changed_sign_in_with_your"));
      void navigate(`/auth/sign-in?email=${encodeURIComponent(email.trim())}`, { replace: true });
    } catch (e) {
      setError(resetError(t, e));
    }
  });

  if (step === "email")
    return (
      <AuthFrame screen="/auth/password-reset" title={t("auth.form.reset_title")} subtitle={t("auth.form.reset_subtitle")}>
        <form
          noValidate
          data-step="email"
          onSubmit={(e) => {
            e.preventDefault();
            if (email.trim()) void sendCode(false);
          }}
        >
          <Stack gap={2}>
            <TextField
              label={t("auth.form.email")}
              type="email"
              autoComplete="email"
              autoFocus
              value={email}
              onChange={(e) => setEmail(e.target.value)}
            />
            <ErrorNote error={error} />
            <Button type="submit" variant="primary" size="lg" fullWidth disabled={!email.trim()} loading={sending}>
              {sending ? t("auth.sending") : t("auth.send_code")}
            </Button>
            <Button variant="ghost" fullWidth onClick={() => go("/auth/sign-in")}>
              {t("auth.cancel")}
            </Button>
          </Stack>
        </form>
      </AuthFrame>
    );

  return (
    <AuthFrame
      screen="/auth/password-reset"
      title={t("auth.form.reset_title")}
      subtitle={t("auth.if_an_account_uses_email_we", { email: email.trim() })}
    >
      <form noValidate data-step="code" onSubmit={(e) => void reset(e)}>
        <Stack gap={2}>
          <CodeInput
            label={t("auth.form.code")}
            value={code}
            autoFocus
            onChange={(code) => form.setValue("code", code, { shouldValidate: true })}
          />
          <Button variant="ghost" size="sm" loading={sending} onClick={() => void sendCode(true)}>
            {t("auth.send_new_code")}
          </Button>
          <Stack gap={1}>
            <TextField
              label={t("auth.form.new_password")}
              type="password"
              autoComplete="new-password"
              maxLength={newPasswordMaxLength}
              {...form.register("password", { onBlur: () => setPasswordFocused(false) })}
              onFocus={() => setPasswordFocused(true)}
            />
            <PolicyChips password={password} policy={policy} shown={passwordFocused || password !== ""} />
          </Stack>
          <ErrorNote error={error} />
          <Button
            type="submit"
            variant="primary"
            size="lg"
            fullWidth
            disabled={!form.formState.isValid}
            loading={form.formState.isSubmitting}
          >
            {form.formState.isSubmitting ? t("auth.saving") : t("auth.set_new_password")}
          </Button>
          <Button
            variant="ghost"
            fullWidth
            onClick={() => {
              form.reset({ code: "", password: form.getValues("password") });
              setError(null);
              setStep("email");
            }}
          >
            {t("auth.use_a_different_email")}
          </Button>
          <Button variant="ghost" fullWidth onClick={() => go("/auth/sign-in")}>
            {t("auth.cancel")}
          </Button>
        </Stack>
      </form>
    </AuthFrame>
  );
}
