import { useTranslation } from "react-i18next";
import { ErrorState, Skeleton, Stack } from "../../kit";
import {
  AboutGroup,
  ExpectationsGroup,
  HealthGroup,
  IdentityGroup,
  SaveBar,
  SocialGroup,
  StatsGroup,
  VisibilityGroup,
} from "./EditorSections";
import { MediaSlots } from "./MediaSlots";
import { SongsPicker } from "./SongsPicker";
import { TripsEditor } from "./TripsEditor";
import type { ProfileEditorState } from "./useProfileEditor";
import "./profile-edit.css";

// The whole editor in one column, as the own profile shows it in place.

export function EditorLoading() {
  return (
    <Stack gap={2} aria-busy="true">
      <Skeleton shape="block" height={120} />
      <Skeleton width="40%" />
      <Skeleton shape="block" height={48} />
      <Skeleton shape="block" height={96} />
    </Stack>
  );
}

export function EditorFailed({ editor }: { editor: ProfileEditorState }) {
  const { t } = useTranslation();
  const message = editor.loadError instanceof Error && editor.loadError.message ? editor.loadError.message : null;
  return <ErrorState title={message ?? t("profile_editor.could_not_load_profile_details")} onRetry={editor.retry} />;
}

export function ProfileEditor({ editor }: { editor: ProfileEditorState }) {
  if (editor.status === "loading") return <EditorLoading />;
  if (editor.status === "error") return <EditorFailed editor={editor} />;
  return (
    <div className="pe-editor">
      <MediaSlots editor={editor} />
      <AboutGroup editor={editor} />
      <IdentityGroup editor={editor} />
      <StatsGroup editor={editor} />
      <ExpectationsGroup editor={editor} />
      <HealthGroup editor={editor} />
      <SocialGroup editor={editor} />
      <TripsEditor editor={editor} />
      <SongsPicker editor={editor} />
      <VisibilityGroup editor={editor} />
      <SaveBar editor={editor} />
    </div>
  );
}
