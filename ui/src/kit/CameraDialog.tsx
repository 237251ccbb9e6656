import { Camera } from "lucide-react";
import { useTranslation } from "react-i18next";
import { Button } from "./Button";
import { Dialog } from "./overlays";
import { useCamera } from "./useCamera";
import "./camera.css";

// The in-app camera: the live picture and a shutter. A photo taken here is the one kind
// that may carry the app's camera watermark, which the service stamps with the time of a
// signed upload.

export function CameraDialog({ onCancel, onTaken }: { onCancel(): void; onTaken(file: File): void }) {
  const { t } = useTranslation();
  const { video, camera, setCamera, shoot } = useCamera(true, "picture");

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
          <Button variant="primary" onClick={() => shoot(`camera-${Date.now()}.jpg`, onTaken)} disabled={camera !== "on"}>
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
