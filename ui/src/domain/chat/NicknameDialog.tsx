import { useState, type FormEvent } from "react";
import { useTranslation } from "react-i18next";
import { contactStatusDb } from "../../db";
import { Button, Dialog, TextField, showToast } from "../../kit";
import { errorText } from "../../net/errors";
import { saveNickname } from "./nicknames";

export interface NicknameDialogProps {
  profileId: string;
  displayName: string;
  current: string | null;
  onClose(): void;
}

// "Set nickname" / "Edit nickname": a blank field clears the nickname.
export function NicknameDialog({ profileId, displayName, current, onClose }: NicknameDialogProps) {
  const { t } = useTranslation();
  const [value, setValue] = useState(current ?? "");
  const [saving, setSaving] = useState(false);
  const submit = async (e?: FormEvent) => {
    e?.preventDefault();
    setSaving(true);
    try {
      const outcome = await saveNickname(profileId, value);
      // The display name it had when the nickname was given, so a later rename shows.
      if (outcome === "saved" && displayName !== "")
        await contactStatusDb().setSeenName(profileId, displayName, { onlyIfUnset: true }).catch(() => {});
      showToast(t(outcome === "saved" ? "chat.nickname_saved" : "chat.nickname_cleared"), "success");
      onClose();
    } catch (error) {
      showToast(errorText(error, t("chat.nicknames.save_failed")), "error");
    } finally {
      setSaving(false);
    }
  };
  return (
    <Dialog
      open
      size="sm"
      onOpenChange={(o) => !o && onClose()}
      title={t(current ? "chat.edit_nickname" : "chat.set_nickname")}
      description={t("chat.set_a_local_nickname_for_this")}
      footer={
        <>
          <Button variant="ghost" onClick={onClose}>
            {t("chat.cancel")}
          </Button>
          <Button variant="primary" loading={saving} onClick={() => void submit()}>
            {t("settings_saved_phrases.save")}
          </Button>
        </>
      }
    >
      <form onSubmit={(e) => void submit(e)}>
        <TextField
          label={t("chat.nickname_label")}
          value={value}
          maxLength={100}
          autoFocus
          placeholder={displayName}
          onChange={(e) => setValue(e.target.value)}
        />
      </form>
    </Dialog>
  );
}
