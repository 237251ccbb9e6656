import { Camera, ImagePlus } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { Button, Row, Stack } from "../../../kit";

export interface Selfie {
  file: File;
  // Taken with the camera here, not picked from the disk.
  takenInApp: boolean;
}

// The camera's live picture with a shutter, or a picked photo where there is no camera.
export function SelfieCapture({ onTaken }: { onTaken: (selfie: Selfie) => void }) {
  const { t } = useTranslation();
  const video = useRef<HTMLVideoElement>(null);
  const picker = useRef<HTMLInputElement>(null);
  const [camera, setCamera] = useState<"starting" | "on" | "unavailable">(() =>
    typeof navigator !== "undefined" && typeof navigator.mediaDevices?.getUserMedia === "function" ? "starting" : "unavailable",
  );

  useEffect(() => {
    let stream: MediaStream | undefined;
    let gone = false;
    const media = typeof navigator !== "undefined" ? navigator.mediaDevices : undefined;
    if (!media?.getUserMedia) return;
    media.getUserMedia({ video: { facingMode: "user" }, audio: false }).then(
      (s) => {
        if (gone) return s.getTracks().forEach((track) => track.stop());
        stream = s;
        if (video.current) video.current.srcObject = s;
        setCamera("on");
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
    canvas.toBlob((blob) => blob && onTaken({ file: new File([blob], "selfie.jpg", { type: "image/jpeg" }), takenInApp: true }), "image/jpeg", 0.92);
  };

  return (
    <Stack gap={2} className="vf-capture">
      {camera !== "unavailable" ? (
        <video ref={video} className="vf-camera" autoPlay muted playsInline aria-label={t("verification.camera")} />
      ) : (
        <p className="vf-muted">{t("verification.camera_unavailable")}</p>
      )}
      <Row gap={1} wrap>
        {camera === "on" && (
          <Button variant="primary" onClick={shoot}>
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
