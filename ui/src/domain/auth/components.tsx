import type { ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { useLocation, useNavigate } from "react-router";
import { Button, Card, Chip, Stack, TextField, VisuallyHidden } from "../../kit";
import type { ScreenError } from "./errors";
import { checkBirthday, earliestBirthday, inviteCodeMaxLength, latestBirthday, passwordRules, typedInviteCode, type PasswordPolicy } from "./rules";
import "./auth.css";

// The pieces the auth screens share: the frame, the error box, the password rules,
// the birthday and invite fields, and the add-profile mode.

export function useAddProfileMode(): { addProfile: boolean; withMode(path: string): string } {
  const { search } = useLocation();
  const addProfile = new URLSearchParams(search).get("mode") === "add-profile";
  const withMode = (path: string) => {
    if (!addProfile) return path;
    return `${path}${path.includes("?") ? "&" : "?"}mode=add-profile`;
  };
  return { addProfile, withMode };
}

// Moves between the auth screens keep the mode and, in it, replace the entry.
export function useAuthNavigate(): (path: string, state?: unknown) => void {
  const navigate = useNavigate();
  const { addProfile, withMode } = useAddProfileMode();
  return (path, state) => void navigate(withMode(path), { replace: addProfile, state });
}

export function AuthFrame({
  screen,
  title,
  subtitle,
  children,
  footer,
}: {
  screen: string;
  title: ReactNode;
  subtitle?: ReactNode;
  children: ReactNode;
  footer?: ReactNode;
}) {
  const { t } = useTranslation();
  const navigate = useNavigate();
  const { addProfile } = useAddProfileMode();
  return (
    <main className="auth-screen" data-screen={screen}>
      <div className="auth-column">
        <div className="auth-brand" aria-hidden="true">
          <span className="auth-logo">Q</span>
          <span className="auth-wordmark">Qarvo</span>
        </div>
        <Card padding="lg" elevated className="auth-card">
          <Stack gap={3}>
            <header className="auth-header">
              {addProfile && (
                <Button variant="ghost" size="sm" className="auth-cancel" onClick={() => void navigate(-1)}>
                  {t("auth.cancel")}
                </Button>
              )}
              <h1>{title}</h1>
              {subtitle && <p className="auth-subtitle">{subtitle}</p>}
            </header>
            {children}
          </Stack>
        </Card>
        {footer && <div className="auth-footer">{footer}</div>}
      </div>
    </main>
  );
}

// The add-profile mode's title, or the screen's own.
export function useAuthTitle(own: string, addProfileSubtitle: "sign_in" | "sign_up"): { title: string; subtitle?: string } {
  const { t } = useTranslation();
  const { addProfile } = useAddProfileMode();
  if (!addProfile) return { title: own };
  return {
    title: t("auth.add_profile"),
    subtitle: t(addProfileSubtitle === "sign_in" ? "auth.sign_in_with_the_account_you" : "auth.create_a_new_account_to_add"),
  };
}

export function ErrorNote({ error }: { error: ScreenError | null | undefined }) {
  const { t } = useTranslation();
  if (!error) return null;
  return (
    <div className="auth-error" role="alert">
      <p>{error.message}</p>
      {error.detail && (
        <details>
          <summary>{t("auth.details")}</summary>
          <p className="auth-error-detail">{error.detail}</p>
        </details>
      )}
    </div>
  );
}

export function SuccessNote({ children }: { children: ReactNode }) {
  return (
    <div className="auth-success" role="status">
      {children}
    </div>
  );
}

// The password rules as chips: shown while the field has focus or holds text.
export function PolicyChips({ password, policy, shown }: { password: string; policy: PasswordPolicy; shown: boolean }) {
  const { t } = useTranslation();
  if (!shown) return null;
  const short: Record<string, string> = { mixed_case: "Aa", digit: "123", symbol: "#?!" };
  return (
    <ul className="auth-rules" aria-label={t("auth.form.password_requirements")}>
      {passwordRules(password, policy).map(({ rule, met }) => {
        const text = rule === "min_length" ? t("password_rules.min_length", { n: policy.minLength }) : t(`password_rules.${rule}`);
        return (
          <li key={rule} data-rule={rule} data-met={met}>
            <Chip
              state={met ? "met" : "unmet"}
              stateLabel={`${met ? t("password_rules.met") : t("password_rules.not_met_short")}:`}
              title={rule === "min_length" ? undefined : text}
            >
              {rule === "min_length" ? (
                text
              ) : (
                <>
                  <span aria-hidden="true">{short[rule]}</span>
                  <VisuallyHidden>{text}</VisuallyHidden>
                </>
              )}
            </Chip>
          </li>
        );
      })}
    </ul>
  );
}

export function birthdayErrorText(t: (key: string, values?: Record<string, unknown>) => string, value: string): string | undefined {
  const check = checkBirthday(value);
  if (check.ok || check.reason === "empty") return undefined;
  if (check.reason === "too_young") return t("auth.you_must_be_at_least_age", { age: 18 });
  return t("auth.please_enter_a_valid_date_of");
}

export function BirthdayField({ value, onChange }: { value: string; onChange(value: string): void }) {
  const { t } = useTranslation();
  return (
    <TextField
      label={t("auth.form.birthday")}
      type="date"
      name="birthday"
      min={earliestBirthday}
      max={latestBirthday()}
      value={value}
      required
      error={birthdayErrorText(t, value)}
      onChange={(e) => onChange(e.target.value)}
    />
  );
}

export function InviteCodeField({ value, onChange, required }: { value: string; onChange(value: string): void; required: boolean }) {
  const { t } = useTranslation();
  return (
    <TextField
      label={required ? t("auth.invite_code") : t("auth.invite_code_optional")}
      hint={required ? t("auth.registration_is_currently_by_invitation_only") : undefined}
      name="inviteCode"
      placeholder="XXXXX-XXXXX"
      autoComplete="off"
      autoCapitalize="characters"
      spellCheck={false}
      maxLength={inviteCodeMaxLength}
      required={required}
      value={value}
      onChange={(e) => onChange(typedInviteCode(e.target.value))}
    />
  );
}

export function OrDivider() {
  const { t } = useTranslation();
  return (
    <div className="auth-divider" role="separator">
      <span>{t("auth.form.or")}</span>
    </div>
  );
}

export function ClosedNotice() {
  const { t } = useTranslation();
  return (
    <div className="auth-closed" role="status">
      <h2>{t("auth.registration_closed")}</h2>
      <p>{t("auth.registration_isnt_open_right_now")}</p>
    </div>
  );
}
