import { Archive, Camera, Images, ShieldCheck, UserRound } from "lucide-react";
import { useRef } from "react";
import { useTranslation } from "react-i18next";
import { Button } from "../../../../kit";

// The notes that stand in for the composer where nothing can be written.

export function OfficialNotice() {
  const { t } = useTranslation();
  return (
    <div className="thread-notice" role="note">
      <ShieldCheck size={18} aria-hidden className="thread-notice-icon" />
      <div>
        <strong className="thread-notice-title">{t("chat.official_qarvo_account")}</strong>
        <p className="thread-notice-text">{t("chat.you_cant_reply_in_this_chat")}</p>
      </div>
    </div>
  );
}

export function PhotoRequiredNotice({
  requirement,
  name,
  onFiles,
  onDrawer,
  onProfilePhoto,
}: {
  requirement: "photo" | "face";
  name: string;
  onFiles(files: File[]): void;
  onDrawer(): void;
  onProfilePhoto(): void;
}) {
  const { t } = useTranslation();
  const files = useRef<HTMLInputElement>(null);
  return (
    <div className="thread-notice thread-notice-photo" role="note">
      <UserRound size={18} aria-hidden className="thread-notice-icon" />
      <div className="thread-notice-body">
        <strong className="thread-notice-title">
          {t(requirement === "face" ? "chat.face_photo_required" : "chat.profile_photo_required")}
        </strong>
        <p className="thread-notice-text">{t(requirement === "face" ? "chat.photo_required.hint_face" : "chat.photo_required.hint_photo", { name })}</p>
        <div className="thread-notice-actions">
          {requirement === "photo" && (
            <>
              <Button size="sm" variant="secondary" onClick={() => files.current?.click()}>
                <Camera size={14} aria-hidden />
                {t("chat.photo_or_video")}
              </Button>
              <input
                ref={files}
                type="file"
                accept="image/*,video/*"
                multiple
                hidden
                aria-label={t("chat.photo_or_video")}
                onChange={(e) => {
                  onFiles(Array.from(e.target.files ?? []));
                  e.target.value = "";
                }}
              />
            </>
          )}
          <Button size="sm" variant="secondary" onClick={onDrawer}>
            <Images size={14} aria-hidden />
            {t("chat.my_media_albums")}
          </Button>
          <Button size="sm" variant="primary" onClick={onProfilePhoto}>
            {t("chat.add_profile_photo")}
          </Button>
        </div>
      </div>
    </div>
  );
}

export function ArchivedNotice() {
  const { t } = useTranslation();
  return (
    <div className="thread-locked">
      <Archive size={14} aria-hidden /> {t("chat.conversation_archived")}
    </div>
  );
}
