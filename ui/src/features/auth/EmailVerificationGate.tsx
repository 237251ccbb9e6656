import { useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { useLocation } from "react-router";
import { Button, Row, toastClearance } from "../../kit";
import { flagOn, merged, useAssignments } from "../../net/assignments";
import { useAuth } from "../../domain/auth/AuthProvider";
import { EmailVerificationScreen } from "./EmailVerificationScreen";
import { useSignOutAndForget } from "../../domain/auth/signOut";

// While the service says the address is unconfirmed: the confirmation screen when it is
// required or was opened, otherwise a banner that the person may put off until the
// next start. Never over the confirmation link's own page.
export function EmailVerificationGate({ children }: { children: ReactNode }) {
  const { t } = useTranslation();
  const { pathname } = useLocation();
  const { userId } = useAuth();
  const flags = merged(useAssignments().sources);
  const signOut = useSignOutAndForget();
  const [opened, setOpened] = useState(false);
  const [later, setLater] = useState(false);
  const [doneFor, setDoneFor] = useState<string | null>(null);
  const unverified = flagOn(flags.get("email_unverified")?.value);
  const required = flagOn(flags.get("email_verification_required")?.value);
  const active = userId !== null && doneFor !== userId && unverified && pathname !== "/auth/verify-email";
  if (!active) return children;
  if (required || opened)
    return (
      <EmailVerificationScreen
        required={required}
        onDone={() => {
          setDoneFor(userId);
          setOpened(false);
        }}
        onLater={() => {
          setOpened(false);
          setLater(true);
        }}
        onSignOut={() => void signOut().catch(() => {})}
      />
    );
  return (
    <>
      {children}
      {!later && (
        <div ref={toastClearance} className="verify-banner" role="region" aria-label={t("verification.email_banner")} data-banner="email-verification">
          <span>{t("verification.email_banner")}</span>
          <Row gap={1}>
            <Button size="sm" variant="primary" onClick={() => setOpened(true)}>
              {t("auth.verify_email.confirm")}
            </Button>
            <Button size="sm" variant="ghost" onClick={() => setLater(true)}>
              {t("auth.verify_email.later")}
            </Button>
          </Row>
        </div>
      )}
    </>
  );
}
