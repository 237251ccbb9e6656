import { Camera, ImagePlus } from "lucide-react";
import { useRef } from "react";
import { useTranslation } from "react-i18next";
import { Button, Row, Stack } from "../../../kit";
import { useCamera } from "../../../kit";

export interface Selfie {
  file: File;
  // Taken with the camera here, not picked from the disk.
  takenInApp: boolean;
}

// The camera's live picture with a shutter, or a picked photo where there is no camera.
export function SelfieCapture({ onTaken }: { onTaken: (selfie: Selfie) => void }) {
  const { t } = useTranslation();
  const { video, camera, shoot } = useCamera({ facingMode: "user" }, "stream");
  const picker = useRef<HTMLInputElement>(null);

  return (
    <Stack gap={2} className="vf-capture">
      {camera !== "unavailable" ? (
        <video ref={video} className="vf-camera" autoPlay muted playsInline aria-label={t("verification.camera")} />
      ) : (
        <p className="vf-muted">{t("verification.camera_unavailable")}</p>
      )}
      <Row gap={1} wrap>
        {camera === "on" && (
          <Button variant="primary" onClick={() => shoot("selfie.jpg", (file) => onTaken({ file, takenInApp: true }))}>
            <Camera size={18} aria-hidden="true" /> {t("verification.take_selfie")}
          </Button>
        )}
        <Button variant={camera === "on" ? "secondary" : "primary"} onClick={() => picker.current?.click()}>
          <ImagePlus size={18} aria-hidden="true" /> {t("verification.choose_photo")}
        </Button>
        <input
          ref={picker}
          type="file"
          accept="image/*"
          hidden
          aria-label={t("verification.choose_photo")}
          onChange={(e) => {
            const file = e.currentTarget.files?.[0];
            e.currentTarget.value = "";
            if (file) onTaken({ file, takenInApp: false });
          }}
        />
      </Row>
    </Stack>
  );
}
