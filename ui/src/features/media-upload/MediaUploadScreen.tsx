import { ImagePlus, Video } from "lucide-react";
import { useCallback, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { useNavigate } from "react-router";
import { Banner, Button, Card, Row, Screen, Skeleton, Stack, showToast } from "../../kit";
import { UploadProgressBar } from "../../kit";
import { VideoCutter } from "../../domain/media-upload/VideoCutter";
import type { EditPlan, TrimPoints } from "../../domain/media-upload/plan";
import { choosePlan, probeVideo } from "../../domain/media-upload/probe";
import type { UploadProgress } from "../../domain/media-upload/progress";
import { uploadChatVideo, uploadProfilePhoto } from "../../domain/media-upload/uploads";
import { useUpload } from "../../domain/media-upload/useUpload";
import "./media-upload.css";

type Picked = { kind: "photo"; file: File } | { kind: "video"; file: File; points: TrimPoints | null | "probing" };

// Adds a photo to the user's own photos, or a video cut to the part to share to the
// user's chat media.
export default function MediaUploadScreen() {
  const { t } = useTranslation();
  const navigate = useNavigate();
  const photoInput = useRef<HTMLInputElement>(null);
  const videoInput = useRef<HTMLInputElement>(null);
  const [picked, setPicked] = useState<Picked | null>(null);
  const [plan, setPlan] = useState<EditPlan | null>(null);

  const run = useCallback(async (p: Picked, onProgress: (progress: UploadProgress) => void) => {
    // A photo of one's own goes up without its metadata (location, camera, times).
    if (p.kind === "photo") return uploadProfilePhoto(p.file, { onProgress });
    return uploadChatVideo(p.file, { onProgress });
  }, []);
  const upload = useUpload(run);

  const pick = (file: File | undefined, kind: "photo" | "video") => {
    if (!file) return;
    upload.reset();
    setPlan(null);
    if (kind === "photo") return setPicked({ kind, file });
    setPicked({ kind, file, points: "probing" });
    void probeVideo(file).then((points) => setPicked((now) => (now?.file === file ? { kind, file, points } : now)));
  };

  const send = async () => {
    if (!picked) return;
    if (picked.kind === "video") choosePlan(picked.file, plan);
    const answer = await upload.start(picked);
    if (answer) showToast(t("media_upload.uploaded"), "success");
  };

  const running = upload.state.status === "running";
  return (
    <Screen title={t("media_upload.title")} data-screen="/upload" width="narrow" onBack={() => void navigate(-1)}>
      <Stack gap={2}>
        <p className="mu-lead">{t("media_upload.lead")}</p>
        <Row gap={1} wrap>
          <Button onClick={() => photoInput.current?.click()} disabled={running}>
            <ImagePlus size={18} aria-hidden="true" /> {t("media_upload.choose_photo")}
          </Button>
          <Button onClick={() => videoInput.current?.click()} disabled={running}>
            <Video size={18} aria-hidden="true" /> {t("media_upload.choose_video")}
          </Button>
          <input
            ref={photoInput}
            type="file"
            accept="image/*"
            hidden
            aria-label={t("media_upload.choose_photo")}
            onChange={(e) => {
              pick(e.currentTarget.files?.[0], "photo");
              e.currentTarget.value = "";
            }}
          />
          <input
            ref={videoInput}
            type="file"
            accept="video/*"
            hidden
            aria-label={t("media_upload.choose_video")}
            onChange={(e) => {
              pick(e.currentTarget.files?.[0], "video");
              e.currentTarget.value = "";
            }}
          />
        </Row>
        {picked && (
          <Card padding="md">
            <Stack gap={2}>
              <p className="mu-file">{picked.file.name}</p>
              {picked.kind === "video" &&
                (picked.points === "probing" ? (
                  <Skeleton shape="block" height={180} />
                ) : picked.points ? (
                  <VideoCutter file={picked.file} points={picked.points} onChange={setPlan} />
                ) : (
                  <p className="mu-muted">{t("media_upload.no_cut")}</p>
                ))}
              {upload.state.status === "running" && <UploadProgressBar progress={upload.state.progress} />}
              {upload.state.status === "failed" && (
                <Banner
                  tone="danger"
                  action={
                    <Button size="sm" onClick={() => void upload.retry()}>
                      {t("media_upload.retry")}
                    </Button>
                  }
                >
                  {upload.state.message}
                </Banner>
              )}
              {upload.state.status === "done" && <Banner tone="success">{t("media_upload.uploaded")}</Banner>}
              <Row justify="end">
                <Button variant="primary" onClick={() => void send()} loading={running} disabled={picked.kind === "video" && picked.points === "probing"}>
                  {t("media_upload.upload")}
                </Button>
              </Row>
            </Stack>
          </Card>
        )}
      </Stack>
    </Screen>
  );
}
