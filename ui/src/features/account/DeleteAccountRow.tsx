import { useState } from "react";
import { useTranslation } from "react-i18next";
import { Button, ConfirmDialog, Stack, showToast } from "../../kit";
import { CodeInput } from "../../kit";
import { isSixDigitCode } from "../../domain/auth/rules";
import { useSignOutAndForget } from "../../domain/auth/signOut";
import { useDomainApi } from "../../domain/useDomainApi";
import { makeAccountApi } from "../../domain/account/api";
import { deletionCodeError, deletionError } from "../../domain/account/errors";
import { AccountItem } from "./components";
import "../../domain/account/account.css";

// Deleting the account: the service first says whether an e-mailed code must confirm it,
// then deletes everything and every device is signed out, this one too.

export function DeleteAccountRow() {
  const { t } = useTranslation();
  const api = useDomainApi(makeAccountApi);
  const signOut = useSignOutAndForget();
  const [asking, setAsking] = useState(false);
  const [required, setRequired] = useState<boolean | null>(null);
  const [code, setCode] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const askCode = async (again: boolean) => {
    setAsking(true);
    try {
      setRequired(await api.requestAccountDeletionCode());
      if (again) showToast(t("account_settings.new_code_sent"));
    } catch (e) {
      showToast(deletionCodeError(t, e), "error");
    } finally {
      setAsking(false);
    }
  };

  const close = () => {
    setRequired(null);
    setCode("");
    setError(null);
  };

  const remove = async () => {
    if (required && !isSixDigitCode(code)) return;
    setBusy(true);
    setError(null);
    try {
      await api.deleteOwnAccount(required ? code : null);
      showToast(t("account_settings.your_account_was_deleted"));
      close();
      await signOut().catch(() => {});
    } catch (e) {
      setError(deletionError(t, e));
    } finally {
      setBusy(false);
    }
  };

  return (
    <>
      <AccountItem label={t("account_settings.delete_account")} danger onClick={asking ? undefined : () => void askCode(false)} />
      <ConfirmDialog
        open={required !== null}
        onOpenChange={(o) => !o && close()}
        title={t("account_settings.delete_your_account")}
        description={`${t("account_settings.your_profile_photos_albums_and_sign")} ${t("account_settings.this_cant_be_undone")}`}
        confirmLabel={t("account_settings.delete")}
        cancelLabel={t("common.cancel")}
        danger
        confirming={busy}
        confirmDisabled={required === true && !isSixDigitCode(code)}
        closeOnConfirm={false}
        onConfirm={() => void remove()}
      >
        <Stack gap={2}>
          {required && (
            <>
              <p className="account-hint">{t("account_settings.delete_code_hint")}</p>
              <CodeInput label={t("auth.form.code")} value={code} onChange={setCode} />
              <Button variant="ghost" size="sm" loading={asking} onClick={() => void askCode(true)}>
                {t("account_settings.send_new_code")}
              </Button>
            </>
          )}
          {error && (
            <p className="account-error" role="alert">
              {error}
            </p>
          )}
        </Stack>
      </ConfirmDialog>
    </>
  );
}
