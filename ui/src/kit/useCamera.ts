import { useEffect, useRef, useState } from "react";

export type CameraState = "starting" | "on" | "unavailable";

// The device's camera for as long as the caller shows it: the live picture's element, its
// state, and a still taken from it as a JPEG file. `readyOn` says when the shutter may be
// offered: once the stream is granted, or only once its first picture has loaded (the
// element's onLoadedData is then the caller's to wire to `setCamera("on")`).
export function useCamera(video: MediaTrackConstraints | true, readyOn: "stream" | "picture") {
  const element = useRef<HTMLVideoElement>(null);
  const [camera, setCamera] = useState<CameraState>(() =>
    typeof navigator !== "undefined" && typeof navigator.mediaDevices?.getUserMedia === "function" ? "starting" : "unavailable",
  );
  // The constraints are read once, when the camera starts, as the stream is asked once.
  const constraints = useRef(video);
  const ready = useRef(readyOn);

  useEffect(() => {
    let stream: MediaStream | undefined;
    let gone = false;
    const media = typeof navigator !== "undefined" ? navigator.mediaDevices : undefined;
    if (!media?.getUserMedia) return;
    media.getUserMedia({ video: constraints.current, audio: false }).then(
      (s) => {
        if (gone) return s.getTracks().forEach((track) => track.stop());
        stream = s;
        if (element.current) element.current.srcObject = s;
        if (ready.current === "stream") setCamera("on");
      },
      () => !gone && setCamera("unavailable"),
    );
    return () => {
      gone = true;
      stream?.getTracks().forEach((track) => track.stop());
    };
  }, []);

  // The live picture as it is now, handed to `onFile` as a JPEG named `name`; nothing
  // while no picture has arrived yet.
  const shoot = (name: string, onFile: (file: File) => void) => {
    const v = element.current;
    if (!v || v.videoWidth === 0) return;
    const canvas = document.createElement("canvas");
    canvas.width = v.videoWidth;
    canvas.height = v.videoHeight;
    canvas.getContext("2d")?.drawImage(v, 0, 0);
    canvas.toBlob((blob) => blob && onFile(new File([blob], name, { type: "image/jpeg" })), "image/jpeg", 0.92);
  };

  return { video: element, camera, setCamera, shoot };
}
