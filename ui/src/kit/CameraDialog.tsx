import { Camera } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { Button } from "./Button";
import { Dialog } from "./overlays";
import "./camera.css";

// The in-app camera: the live picture and a shutter. A photo taken here is the one kind
// that may carry the app's camera watermark, which the service stamps with the time of a
// signed upload.

export function CameraDialog({ onCancel, onTaken }: { onCancel(): void; onTaken(file: File): void }) {
  const { t } = useTranslation();
  const video = useRef<HTMLVideoElement>(null);
  const [camera, setCamera] = useState<"starting" | "on" | "unavailable">(() =>
    typeof navigator !== "undefined" && typeof navigator.mediaDevices?.getUserMedia === "function" ? "starting" : "unavailable",
  );

  useEffect(() => {
    let stream: MediaStream | undefined;
    let gone = false;
    const media = typeof navigator !== "undefined" ? navigator.mediaDevices : undefined;
    if (!media?.getUserMedia) return;
    media.getUserMedia({ video: true, audio: false }).then(
      (s) => {
        if (gone) return s.getTracks().forEach((track) => track.stop());
        stream = s;
        if (video.current) video.current.srcObject = s;
      },
      () => !gone && setCamera("unavailable"),
    );
    return () => {
      gone = true;
      stream?.getTracks().forEach((track) => track.stop());
    };
  }, []);

  const shoot = () => {
    const v = video.current;
    if (!v || v.videoWidth === 0) return;
    const canvas = document.createElement("canvas");
    canvas.width = v.videoWidth;
    canvas.height = v.videoHeight;
    canvas.getContext("2d")?.drawImage(v, 0, 0);
    canvas.toBlob((blob) => blob && onTaken(new File([blob], `camera-${Date.now()}.jpg`, { type: "image/jpeg" })), "image/jpeg", 0.92);
  };

  return (
    <Dialog
      open
      onOpenChange={(open) => !open && onCancel()}
      title={t("chat.take_photo")}
      footer={
        <>
          <Button variant="ghost" onClick={onCancel}>
            {t("chat.cancel")}
          </Button>
          <Button variant="primary" onClick={shoot} disabled={camera !== "on"}>
            <Camera size={18} aria-hidden="true" /> {t("chat.take_photo")}
          </Button>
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
