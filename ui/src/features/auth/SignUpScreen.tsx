import { zodResolver } from "@hookform/resolvers/zod";
import { useEffect, useMemo, useState } from "react";
import { useForm, useWatch } from "react-hook-form";
import { useTranslation } from "react-i18next";
import { useLocation, useNavigate } from "react-router";
import { z } from "zod";
import { Button, Row, Stack, TextField } from "../../kit";
import { useAuth } from "../../domain/auth/AuthProvider";
import {
  AuthFrame,
  BirthdayField,
  ClosedNotice,
  ErrorNote,
  InviteCodeField,
  OrDivider,
  PolicyChips,
  useAddProfileMode,
  useAuthNavigate,
  useAuthTitle,
} from "../../domain/auth/components";
import { ExternalSignInButtons } from "./ExternalSignIn";
import { LegalNotice } from "./LegalNotice";
import { useRegistrationMode, usePasswordPolicy } from "../../domain/auth/remote";
import { checkBirthday, inviteCodeToSend, passwordMeetsPolicy, typedInviteCode, type PasswordPolicy } from "../../domain/auth/rules";

// "/auth/sign-up" in two steps: the account (e-mail and password), then the details
// (birthday and invite code).

export function accountSchema(policy: PasswordPolicy) {
  return z.object({
    email: z.string().refine((v) => v.trim() !== ""),
    password: z.string().refine((v) => passwordMeetsPolicy(v, policy)),
  });
}

export function detailsSchema(inviteRequired: boolean) {
  return z.object({
    birthday: z.string().refine((v) => checkBirthday(v).ok),
    inviteCode: z.string().refine((v) => !inviteRequired || inviteCodeToSend(v) !== null),
  });
}

type Account = z.infer<ReturnType<typeof accountSchema>>;
type Details = z.infer<ReturnType<typeof detailsSchema>>;

export default function SignUpScreen() {
  const { t } = useTranslation();
  const { search } = useLocation();
  const navigate = useNavigate();
  const go = useAuthNavigate();
  const { addProfile } = useAddProfileMode();
  const { signUp, error, clearError } = useAuth();
  const policy = usePasswordPolicy();
  const mode = useRegistrationMode();
  const [step, setStep] = useState<"account" | "details">("account");
  const [passwordFocused, setPasswordFocused] = useState(false);
  const { title, subtitle } = useAuthTitle(
    step === "account" ? t("auth.form.sign_up_title") : t("auth.almost_there"),
    "sign_up",
  );
  useEffect(() => clearError, [clearError]);

  const accountResolver = useMemo(() => zodResolver(accountSchema(policy)), [policy]);
  const account = useForm<Account>({ resolver: accountResolver, mode: "onChange", defaultValues: { email: "", password: "" } });
  // The policy may arrive after the first keystrokes.
  const { trigger } = account;
  useEffect(() => {
    void trigger();
  }, [policy, trigger]);

  const inviteRequired = mode === "invite";
  const detailsResolver = useMemo(() => zodResolver(detailsSchema(inviteRequired)), [inviteRequired]);
  const details = useForm<Details>({
    resolver: detailsResolver,
    mode: "onChange",
    defaultValues: { birthday: "", inviteCode: typedInviteCode(new URLSearchParams(search).get("invite") ?? "") },
  });
  const { trigger: triggerDetails } = details;
  useEffect(() => {
    void triggerDetails();
  }, [inviteRequired, triggerDetails]);

  const password = useWatch({ control: account.control, name: "password" });
  const birthday = useWatch({ control: details.control, name: "birthday" });
  const inviteCode = useWatch({ control: details.control, name: "inviteCode" });

  const toDetails = account.handleSubmit(() => {
    clearError();
    setStep("details");
  });

  const create = details.handleSubmit(async ({ birthday, inviteCode }) => {
    const checked = checkBirthday(birthday);
    if (!checked.ok) return;
    try {
      await signUp({
        email: account.getValues("email").trim(),
        password: account.getValues("password"),
        birthday: checked.utcMs,
        inviteCode: inviteCodeToSend(inviteCode),
      });
      void navigate("/");
    } catch {
      // The provider shows the failure.
    }
  });

  if (mode === "closed")
    return (
      <AuthFrame screen="/auth/sign-up" title={title} subtitle={subtitle}>
        <ClosedNotice />
        <Button variant="secondary" fullWidth onClick={() => go("/auth/sign-in")}>
          {addProfile ? t("auth.sign_in_3") : t("auth.cancel")}
        </Button>
      </AuthFrame>
    );

  if (step === "details")
    return (
      <AuthFrame
        screen="/auth/sign-up"
        title={title}
        subtitle={subtitle ?? t("auth.just_a_few_more_details_and")}
        footer={<LegalNotice which="sign_up" />}
      >
        <form onSubmit={(e) => void create(e)} noValidate data-step="details">
          <Stack gap={2}>
            <BirthdayField
              value={birthday}
              onChange={(v) => details.setValue("birthday", v, { shouldValidate: true })}
            />
            <InviteCodeField
              value={inviteCode}
              required={inviteRequired}
              onChange={(v) => details.setValue("inviteCode", v, { shouldValidate: true })}
            />
            <ErrorNote error={error} />
            <Button
              type="submit"
              variant="primary"
              size="lg"
              fullWidth
              disabled={!details.formState.isValid}
              loading={details.formState.isSubmitting}
            >
              {details.formState.isSubmitting ? t("auth.creating_account") : t("auth.create_account")}
            </Button>
            <Button
              variant="ghost"
              fullWidth
              onClick={() => {
                clearError();
                setStep("account");
              }}
            >
              {t("auth.back")}
            </Button>
          </Stack>
        </form>
      </AuthFrame>
    );

  return (
    <AuthFrame
      screen="/auth/sign-up"
      title={title}
      subtitle={subtitle ?? t("auth.form.sign_up_subtitle")}
      footer={<LegalNotice which="sign_up" />}
    >
      <form onSubmit={(e) => void toDetails(e)} noValidate data-step="account">
        <Stack gap={2}>
          <TextField label={t("auth.form.email")} type="email" autoComplete="email" autoFocus {...account.register("email")} />
          <Stack gap={1}>
            <TextField
              label={t("auth.form.password")}
              type="password"
              autoComplete="new-password"
              {...account.register("password", {
                onBlur: () => setPasswordFocused(false),
              })}
              onFocus={() => setPasswordFocused(true)}
            />
            <PolicyChips password={password} policy={policy} shown={passwordFocused || password !== ""} />
          </Stack>
          <ErrorNote error={error} />
          <Button type="submit" variant="primary" size="lg" fullWidth disabled={!account.formState.isValid}>
            {t("auth.continue")}
          </Button>
        </Stack>
      </form>
      <OrDivider />
      <ExternalSignInButtons />
      <Row justify="center" className="auth-switch">
        <Button variant="ghost" size="sm" onClick={() => go("/auth/sign-in")}>
          {addProfile ? t("auth.sign_in_3") : t("auth.cancel")}
        </Button>
      </Row>
    </AuthFrame>
  );
}
