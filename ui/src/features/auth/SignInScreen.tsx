import { zodResolver } from "@hookform/resolvers/zod";
import { useEffect } from "react";
import { useForm, useWatch } from "react-hook-form";
import { useTranslation } from "react-i18next";
import { Link, useLocation, useNavigate } from "react-router";
import { z } from "zod";
import { Button, Row, Stack, TextField } from "../../kit";
import { useAuth } from "../../domain/auth/AuthProvider";
import { AuthFrame, ErrorNote, OrDivider, useAddProfileMode, useAuthNavigate, useAuthTitle } from "../../domain/auth/components";
import { ExternalSignInButtons } from "./ExternalSignIn";
import { LegalNotice } from "./LegalNotice";

// "/auth/sign-in": e-mail and password, the external providers, and the ways to the
// other auth screens.

const signInSchema = z.object({
  email: z.string().refine((v) => v.trim() !== ""),
  password: z.string().refine((v) => v.trim() !== ""),
});
type SignInForm = z.infer<typeof signInSchema>;

export default function SignInScreen() {
  const { t } = useTranslation();
  const { search } = useLocation();
  const navigate = useNavigate();
  const go = useAuthNavigate();
  const { withMode } = useAddProfileMode();
  const { login, error, clearError } = useAuth();
  const { title, subtitle } = useAuthTitle(t("auth.form.sign_in_title"), "sign_in");
  const { register, handleSubmit, control, formState } = useForm<SignInForm>({
    resolver: zodResolver(signInSchema),
    mode: "onChange",
    defaultValues: { email: new URLSearchParams(search).get("email") ?? "", password: "" },
  });
  useEffect(() => clearError, [clearError]);

  const submit = handleSubmit(async ({ email, password }) => {
    try {
      await login(email, password);
      void navigate("/");
    } catch {
      // The provider shows the failure, or the account-status screen takes over.
    }
  });

  const typed = useWatch({ control, name: "email" }).trim();
  const resetPath = typed ? `/auth/password-reset?email=${encodeURIComponent(typed)}` : "/auth/password-reset";

  return (
    <AuthFrame
      screen="/auth/sign-in"
      title={title}
      subtitle={subtitle ?? t("auth.form.sign_in_subtitle")}
      footer={<LegalNotice which="sign_in" />}
    >
      <form onSubmit={(e) => void submit(e)} noValidate>
        <Stack gap={2}>
          <TextField label={t("auth.form.email")} type="email" autoComplete="username" autoFocus {...register("email")} />
          <TextField
            label={t("auth.form.password")}
            type="password"
            autoComplete="current-password"
            labelAside={
              <Link className="auth-link" to={withMode(resetPath)} replace={withMode("") !== ""}>
                {t("auth.forgot_password")}
              </Link>
            }
            {...register("password")}
          />
          <ErrorNote error={error} />
          <Button type="submit" variant="primary" size="lg" fullWidth disabled={!formState.isValid} loading={formState.isSubmitting}>
            {formState.isSubmitting ? t("auth.signing_in") : t("auth.sign_in_2")}
          </Button>
        </Stack>
      </form>
      <OrDivider />
      <ExternalSignInButtons />
      <Row justify="center" gap={0.5} className="auth-switch">
        <span>{t("auth.form.no_account")}</span>
        <Button variant="ghost" size="sm" onClick={() => go("/auth/sign-up")}>
          {t("auth.sign_up_2")}
        </Button>
      </Row>
    </AuthFrame>
  );
}
