import { Camera, Square, Video } from "lucide-react";
import { useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { Button } from "./Button";
import { Dialog } from "./overlays";
import { useCamera } from "./useCamera";
import "./camera.css";

// The in-app camera: the live picture and a shutter. A photo taken here is the one kind
// that may carry the app's camera watermark, which the service stamps with the time of a
// signed upload. In "video" mode it records instead, with sound, until stopped.

export function CameraDialog({ onCancel, onTaken, mode = "photo" }: { onCancel(): void; onTaken(file: File): void; mode?: "photo" | "video" }) {
  const { t } = useTranslation();
  const recording = mode === "video";
  const { video, camera, setCamera, shoot, record } = useCamera(true, "picture", recording);
  const stop = useRef<(() => void) | null>(null);
  const [running, setRunning] = useState(false);
  // A recording under way when the dialog is cancelled ends unseen.
  const dropped = useRef(false);
  const cancel = () => {
    dropped.current = true;
    stop.current?.();
    onCancel();
  };
  const title = recording ? t("chat.record_video") : t("chat.take_photo");
  const shutter = recording ? (
    running ? (
      <Button
        variant="danger"
        onClick={() => {
          stop.current?.();
          stop.current = null;
          setRunning(false);
        }}
      >
        <Square size={18} aria-hidden="true" /> {t("chat.stop_recording")}
      </Button>
    ) : (
      <Button
        variant="primary"
        disabled={camera !== "on"}
        onClick={() => {
          stop.current = record(`camera-${Date.now()}`, (file) => !dropped.current && onTaken(file));
          setRunning(stop.current !== null);
        }}
      >
        <Video size={18} aria-hidden="true" /> {t("chat.record_video")}
      </Button>
    )
  ) : (
    <Button variant="primary" onClick={() => shoot(`camera-${Date.now()}.jpg`, onTaken)} disabled={camera !== "on"}>
      <Camera size={18} aria-hidden="true" /> {t("chat.take_photo")}
    </Button>
  );

  return (
    <Dialog
      open
      onOpenChange={(open) => !open && cancel()}
      title={title}
      footer={
        <>
          <Button variant="ghost" onClick={cancel}>
            {t("chat.cancel")}
          </Button>
          {shutter}
        </>
      }
    >
      <div className="camera">
        {camera !== "unavailable" ? (
          <video
            ref={video}
            className="camera-live"
            autoPlay
            muted
            playsInline
            data-recording={running ? "true" : undefined}
            aria-label={t("verification.camera")}
            onLoadedData={() => setCamera("on")}
          />
        ) : (
          <p className="camera-none">{t("onboarding.no_camera_found_on_this_device")}</p>
        )}
      </div>
    </Dialog>
  );
}
