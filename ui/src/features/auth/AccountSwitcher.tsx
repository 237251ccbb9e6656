import { AlertDialog } from "radix-ui";
import { Plus, UserRound } from "lucide-react";
import { LogOut } from "../../kit/icons";
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { useNavigate } from "react-router";
import { showToast, Picture } from "../../kit";
import { Button, Card, IconButton, usePointerWording } from "../../kit";
import { flagOn, merged, useAssignments } from "../../net/assignments";
import { useAuth } from "../../domain/auth/AuthProvider";
import { forgetSavedProfile, savedProfiles, useSignOutAndForget } from "../../domain/auth/signOut";
import "../../domain/auth/auth.css";
import { errorText } from "../../net/errors";

// The settings page's "Account" section: the signed-in account with its sign-out, and
// with the profile switcher on, the other accounts saved on this device.

function failureText(error: unknown, fallback: string): string {
  return errorText(error, fallback);
}

interface Confirm {
  description: string;
  run(): Promise<void>;
}

export function AccountSwitcher() {
  const { t } = useTranslation();
  const pointer = usePointerWording();
  const navigate = useNavigate();
  const { userId, savedAccounts, switchAccount, removeSavedAccount } = useAuth();
  const signOut = useSignOutAndForget();
  const switcherOn = flagOn(merged(useAssignments().sources).get("profile-switcher")?.value);
  const [confirm, setConfirm] = useState<Confirm | null>(null);
  const [busy, setBusy] = useState(false);
  const names = savedProfiles();
  const nameOf = (id: string) =>
    names[id]?.displayName || savedAccounts.find((a) => a.profileId === id)?.email || t("auth.profile_id", { id });
  const photoOf = (id: string) => names[id]?.photoDataUri;
  const others = switcherOn ? savedAccounts.filter((a) => a.profileId !== userId) : [];

  const run = async () => {
    if (!confirm) return;
    setBusy(true);
    try {
      await confirm.run();
    } finally {
      setBusy(false);
      setConfirm(null);
    }
  };

  const avatar = (id: string) => {
    const photo = photoOf(id);
    return photo ? (
      <Picture className="account-avatar" src={photo} alt="" />
    ) : (
      <span className="account-avatar" aria-hidden="true">
        <UserRound size={20} />
      </span>
    );
  };

  return (
    <section className="account-switcher" aria-labelledby="account-section-title">
      <h2 id="account-section-title">{t("auth.account")}</h2>
      <Card padding="none">
        <ul className="account-rows">
          {userId && (
            <li className="account-row" data-current="true">
              {avatar(userId)}
              <span className="account-name">
                <bdi>{nameOf(userId)}</bdi>
              </span>
              <IconButton
                label={t("auth.logout")}
                icon={<LogOut size={18} />}
                onClick={() =>
                  setConfirm({
                    description: t("auth.you_will_be_signed_out_of"),
                    run: () => signOut().catch((e: unknown) => showToast(failureText(e, t("auth.failed_to_log_out")), "error")),
                  })
                }
              />
            </li>
          )}
          {others.map((account) => (
            <li className="account-row" key={account.profileId}>
              <button
                type="button"
                className="account-switch"
                aria-label={t("auth.form.switch_account", { name: nameOf(account.profileId) })}
                onClick={() =>
                  void switchAccount(account.profileId).then(
                    () => void navigate("/"),
                    () => {},
                  )
                }
              >
                {avatar(account.profileId)}
                <span className="account-text">
                  <span className="account-name">
                    <bdi>{nameOf(account.profileId)}</bdi>
                  </span>
                  <span className="account-subtitle">{t("auth.tap_to_switch", { context: pointer })}</span>
                </span>
              </button>
              <IconButton
                label={t("auth.form.log_out_of", { name: nameOf(account.profileId) })}
                icon={<LogOut size={18} />}
                onClick={() =>
                  setConfirm({
                    description: t("auth.youll_need_to_sign_in_again"),
                    run: () =>
                      removeSavedAccount(account.profileId).then(
                        () => forgetSavedProfile(account.profileId),
                        () => {},
                      ),
                  })
                }
              />
            </li>
          ))}
        </ul>
      </Card>
      {switcherOn && (
        <Button
          variant="secondary"
          fullWidth
          iconStart={<Plus size={18} />}
          onClick={() => void navigate("/auth/sign-in?mode=add-profile")}
        >
          <span className="account-text">
            <span>{t("auth.add_account")}</span>
            <span className="account-subtitle">{t("auth.sign_in_with_another_account")}</span>
          </span>
        </Button>
      )}
      <AlertDialog.Root open={confirm !== null} onOpenChange={(open) => !open && !busy && setConfirm(null)}>
        <AlertDialog.Portal>
          <AlertDialog.Overlay className="auth-sheet-overlay" />
          <AlertDialog.Content className="auth-sheet auth-confirm">
            <AlertDialog.Title>{t("auth.log_out")}</AlertDialog.Title>
            <AlertDialog.Description className="auth-subtitle">{confirm?.description}</AlertDialog.Description>
            <div className="auth-confirm-actions">
              <AlertDialog.Cancel asChild>
                <Button variant="secondary">{t("auth.cancel")}</Button>
              </AlertDialog.Cancel>
              <Button variant="danger" loading={busy} onClick={() => void run()}>
                {t("auth.logout")}
              </Button>
            </div>
          </AlertDialog.Content>
        </AlertDialog.Portal>
      </AlertDialog.Root>
    </section>
  );
}
