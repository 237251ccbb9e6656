import { useState } from "react";
import { useTranslation } from "react-i18next";
import { useNavigate } from "react-router";
import { Button, Card, Stack } from "../../kit";
import { useAuth } from "../../domain/auth/AuthProvider";
import "../../domain/auth/auth.css";

// Replaces the whole UI once the session's token has expired; signing in again starts
// with a clean sign-out. `onLeave` makes it a preview that only closes.
export function SessionExpiredScreen({ onLeave }: { onLeave?: () => void } = {}) {
  const { t } = useTranslation();
  const navigate = useNavigate();
  const { logout } = useAuth();
  const [busy, setBusy] = useState(false);
  const again = async () => {
    if (onLeave) return onLeave();
    setBusy(true);
    try {
      await logout();
      void navigate("/auth/sign-in", { replace: true });
    } catch {
      // The provider shows why.
    } finally {
      setBusy(false);
    }
  };
  return (
    <main className="app-shell auth-screen" data-gate="token-expired" data-screen="session-expired">
      <Card padding="lg" elevated className="auth-card">
        <Stack gap={2} align="center">
          <h1>{t("auth.session_expired")}</h1>
          <p className="auth-subtitle">{t("auth.your_login_token_has_expired_please")}</p>
          <Button variant="primary" size="lg" fullWidth loading={busy} onClick={() => void again()}>
            {t("auth.sign_in_again")}
          </Button>
        </Stack>
      </Card>
    </main>
  );
}
