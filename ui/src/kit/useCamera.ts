import { useEffect, useRef, useState } from "react";

export type CameraState = "starting" | "on" | "unavailable";

// The device's camera for as long as the caller shows it: the live picture's element, its
// state, and a still taken from it as a JPEG file. `readyOn` says when the shutter may be
// offered: once the stream is granted, or only once its first picture has loaded (the
// element's onLoadedData is then the caller's to wire to `setCamera("on")`).
export function useCamera(video: MediaTrackConstraints | true, readyOn: "stream" | "picture", audio = false) {
  const element = useRef<HTMLVideoElement>(null);
  const [camera, setCamera] = useState<CameraState>(() =>
    typeof navigator !== "undefined" && typeof navigator.mediaDevices?.getUserMedia === "function" ? "starting" : "unavailable",
  );
  // The constraints are read once, when the camera starts, as the stream is asked once.
  const constraints = useRef(video);
  const ready = useRef(readyOn);
  const sound = useRef(audio);

  useEffect(() => {
    let stream: MediaStream | undefined;
    let gone = false;
    const media = typeof navigator !== "undefined" ? navigator.mediaDevices : undefined;
    if (!media?.getUserMedia) return;
    media.getUserMedia({ video: constraints.current, audio: sound.current }).then(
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

  // Records the live picture (and sound, when asked for) until the returned stop is called,
  // which hands the recording to `onFile` as a file named `name` plus the recorder's own
  // extension; null while no picture has arrived yet or the page can't record.
  const record = (name: string, onFile: (file: File) => void): (() => void) | null => {
    const stream = element.current?.srcObject;
    if (!(stream instanceof MediaStream) || typeof MediaRecorder === "undefined") return null;
    const recorder = new MediaRecorder(stream);
    const chunks: Blob[] = [];
    recorder.ondataavailable = (e) => e.data.size > 0 && chunks.push(e.data);
    recorder.onstop = () => {
      const type = (recorder.mimeType || "video/webm").split(";")[0]!;
      onFile(new File(chunks, `${name}.${type === "video/mp4" ? "mp4" : "webm"}`, { type }));
    };
    recorder.start();
    return () => recorder.state !== "inactive" && recorder.stop();
  };

  return { video: element, camera, setCamera, shoot, record };
}
