import { useState } from "react";
import { useTranslation } from "react-i18next";
import { useNavigate } from "react-router";
import { ConfirmDialog, Screen } from "../../kit";
import { ProfileEditor } from "./ProfileEditor";
import { useProfileEditor } from "./useProfileEditor";

// The own profile's editor as a settings screen. Going back with unsaved changes asks first.
export default function ProfileEditorScreen() {
  const { t } = useTranslation();
  const navigate = useNavigate();
  const editor = useProfileEditor();
  const [leaving, setLeaving] = useState(false);
  const back = () => void navigate("/settings");
  return (
    <Screen title={t("profile_editor.title")} data-screen="/settings/profile-editor" onBack={() => (editor.changed ? setLeaving(true) : back())}>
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
          back();
        }}
      />
    </Screen>
  );
}
