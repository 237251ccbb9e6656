import { useState } from "react";
import { useTranslation } from "react-i18next";
import { Button, Dialog, Stack, TextField, showToast } from "../../kit";
import { callMethod } from "../../net/callMethod";
import { PolicyChips } from "../../domain/auth/components";
import { usePasswordPolicy } from "../../domain/auth/remote";
import { passwordMeetsPolicy } from "../../domain/auth/rules";
import { passwordChangeError } from "../../domain/account/errors";
import "../../domain/account/account.css";

// A new password; the service signs out every other device of the account.

export function ChangePasswordSheet({ open, onOpenChange }: { open: boolean; onOpenChange(open: boolean): void }) {
  const { t } = useTranslation();
  const policy = usePasswordPolicy();
  const [current, setCurrent] = useState("");
  const [next, setNext] = useState("");
  const [repeat, setRepeat] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const close = (value: boolean) => {
    if (!value) {
      setCurrent("");
      setNext("");
      setRepeat("");
      setError(null);
    }
    onOpenChange(value);
  };

  const ready = current !== "" && passwordMeetsPolicy(next, policy) && repeat !== "";

  const submit = async () => {
    if (!ready || busy) return;
    if (next !== repeat) return setError(t("account_settings.the_new_passwords_dont_match"));
    setBusy(true);
    setError(null);
    try {
      await callMethod("change_password", { currentPassword: current, newPassword: next });
      showToast(t("account_settings.password_changed_your_other_devices_were"));
      close(false);
    } catch (e) {
      setError(passwordChangeError(t, e));
    } finally {
      setBusy(false);
    }
  };

  return (
    <Dialog open={open} onOpenChange={close} title={t("account_settings.change_password")} description={t("account_settings.changing_it_signs_out_all_your")}>
      <form
        noValidate
        onSubmit={(e) => {
          e.preventDefault();
          void submit();
        }}
      >
        <Stack gap={2}>
          <TextField
            label={t("account_settings.current_password")}
            type="password"
            autoComplete="current-password"
            maxLength={128}
            value={current}
            onChange={(e) => setCurrent(e.target.value)}
          />
          <TextField
            label={t("account_settings.new_password")}
            type="password"
            autoComplete="new-password"
            maxLength={128}
            value={next}
            onChange={(e) => setNext(e.target.value)}
          />
          <PolicyChips password={next} policy={policy} shown />
          <TextField
            label={t("account_settings.repeat_password")}
            type="password"
            autoComplete="new-password"
            maxLength={128}
            value={repeat}
            onChange={(e) => setRepeat(e.target.value)}
          />
          {error && (
            <p className="account-error" role="alert">
              {error}
            </p>
          )}
          <Button type="submit" variant="primary" fullWidth disabled={!ready} loading={busy}>
            {t("account_settings.change_password")}
          </Button>
        </Stack>
      </form>
    </Dialog>
  );
}
