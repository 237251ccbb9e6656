import { useState } from "react";
import { useTranslation } from "react-i18next";
import { Button, ConfirmDialog } from "../../kit";
import { ProfileEditor } from "./ProfileEditor";
import { useProfileEditor } from "./useProfileEditor";

// The editor as the own profile view shows it in place of the profile. "Stop editing" with
// unsaved changes asks before they are dropped; the view reloads the profile once it is back.
export default function OwnProfileEditor({ onStop }: { onStop(): void }) {
  const { t } = useTranslation();
  const editor = useProfileEditor();
  const [leaving, setLeaving] = useState(false);
  return (
    <div className="pe-in-place" data-screen="/settings/profile-editor">
      <div className="pe-in-place-bar">
        <Button onClick={() => (editor.changed ? setLeaving(true) : onStop())}>{t("profile_details.stop_editing")}</Button>
      </div>
      <ProfileEditor editor={editor} />
      <ConfirmDialog
        open={leaving}
        onOpenChange={setLeaving}
        title={t("profile_details.discard_changes")}
        description={t("profile_details.your_unsaved_profile_changes_will_be")}
        confirmLabel={t("profile_editor.discard")}
        cancelLabel={t("common.cancel")}
        danger
        onConfirm={() => {
          editor.reset();
          onStop();
        }}
      />
    </div>
  );
}
