import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { useLocation, useNavigate } from "react-router";
import { callMethod } from "../../net/callMethod";
import { Button, Spinner, Stack } from "../../kit";
import { refreshAssignments } from "../../net/assignments";
import { useAuth } from "../../domain/auth/AuthProvider";
import { AuthFrame } from "../../domain/auth/components";
import { isSixDigitCode } from "../../domain/auth/rules";

// "/auth/verify-email": the confirmation link of the e-mail, "#email=…&code=123456".

type Phase = "confirming" | "confirmed" | "failed";

export default function VerifyEmailLinkScreen() {
  const { t } = useTranslation();
  const location = useLocation();
  const navigate = useNavigate();
  const { userId } = useAuth();
  const [link] = useState(() => {
    const params = new URLSearchParams(location.hash.replace(/^#/, ""));
    const email = params.get("email");
    const code = params.get("code");
    return email && isSixDigitCode(code) ? { email, code } : null;
  });
  const [phase, setPhase] = useState<Phase>(link ? "confirming" : "failed");

  useEffect(() => {
    if (location.hash) void navigate(`${location.pathname}${location.search}`, { replace: true });
  }, [location.hash, location.pathname, location.search, navigate]);

  useEffect(() => {
    if (!link) return;
    let live = true;
    callMethod("confirm_email", link).then(
      async () => {
        if (userId) {
          await callMethod("refresh_token").catch(() => {});
          await refreshAssignments().catch(() => {});
        }
        if (live) setPhase("confirmed");
      },
      () => live && setPhase("failed"),
    );
    return () => {
      live = false;
    };
    // The link is confirmed once, whoever signs in meanwhile.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [link]);

  const title =
    phase === "confirming"
      ? t("auth.confirming_your_e_mail")
      : phase === "confirmed"
        ? t("auth.e_mail_address_confirmed")
        : t("auth.link_doesnt_work");
  return (
    <AuthFrame screen="/auth/verify-email" title={title}>
      {phase === "confirming" ? (
        <Stack align="center">
          <Spinner size="lg" />
        </Stack>
      ) : (
        <Stack gap={2}>
          <p className="auth-subtitle" role="status">
            {phase === "confirmed" ? t("auth.thanks_you_can_go_back_to") : t("auth.this_link_is_incomplete_expired_or")}
          </p>
          <Button variant="primary" size="lg" fullWidth onClick={() => void navigate(userId ? "/" : "/auth/sign-in")}>
            {userId ? t("auth.continue") : t("auth.sign_in_3")}
          </Button>
        </Stack>
      )}
    </AuthFrame>
  );
}
