import { useEffect, useMemo, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { Slider } from "../../../kit";
import {
  clampSelection,
  estimateUploadSize,
  selectionPlan,
  snapToKeyframe,
  type EditPlan,
  type Selection,
  type TrimPoints,
} from "../../../domain/media-upload/plan";
import { posterFrame } from "../../../media/posters";

export interface VideoCutterProps {
  file: Blob;
  points: TrimPoints;
  // The longest a cut may be (no limit when left out).
  maxMs?: number;
  onChange: (plan: EditPlan | null) => void;
}

export function formatClock(ms: number): string {
  const total = Math.round(ms / 100) / 10;
  const minutes = Math.floor(total / 60);
  const seconds = total - minutes * 60;
  return `${minutes}:${seconds.toFixed(1).padStart(4, "0")}`;
}

function formatMegabytes(bytes: number): string {
  return `${(bytes / 1_048_576).toFixed(1)} MB`;
}

// The cut window over a video: its start lands on a key frame (where the native cut can
// begin without re-encoding), the preview plays the kept part only.
export function VideoCutter({ file, points, maxMs = Infinity, onChange }: VideoCutterProps) {
  const { t } = useTranslation();
  const [selection, setSelection] = useState<Selection>(() =>
    clampSelection({ startMs: 0, endMs: points.durationMs }, points.durationMs, maxMs),
  );
  const url = useMemo(() => URL.createObjectURL(file), [file]);
  useEffect(() => () => URL.revokeObjectURL(url), [url]);
  const video = useRef<HTMLVideoElement>(null);
  // The still of where the cut starts, shown until the preview plays.
  const [poster, setPoster] = useState<string | undefined>(undefined);
  useEffect(() => {
    let live = true;
    let made: string | null = null;
    const timer = setTimeout(() => {
      void posterFrame(file, selection.startMs).then((address) => {
        made = address;
        if (live && address) setPoster(address);
        else if (address) URL.revokeObjectURL(address);
      });
    }, 200);
    return () => {
      live = false;
      clearTimeout(timer);
      if (made) URL.revokeObjectURL(made);
    };
  }, [file, selection.startMs]);

  const plan = useMemo(() => selectionPlan(points, selection, maxMs), [points, selection, maxMs]);
  useEffect(() => onChange(plan), [plan, onChange]);

  // The preview starts over at the cut's start and stops at its end.
  useEffect(() => {
    const v = video.current;
    if (!v) return;
    v.currentTime = selection.startMs / 1000;
    const stop = () => {
      if (v.currentTime * 1000 >= selection.endMs) {
        v.pause();
        v.currentTime = selection.startMs / 1000;
      }
    };
    v.addEventListener("timeupdate", stop);
    return () => v.removeEventListener("timeupdate", stop);
  }, [selection.startMs, selection.endMs]);

  const change = ([start, end]: number[]) => {
    const snapped = snapToKeyframe(points, Math.round(start * 1000));
    setSelection(clampSelection({ startMs: snapped, endMs: Math.round(end * 1000) }, points.durationMs, maxMs));
  };

  const size = estimateUploadSize(points, plan, file.size, false);
  return (
    <div className="mu-cutter">
      <video ref={video} className="mu-cutter-preview" src={url} poster={poster} controls muted playsInline aria-label={t("media_upload.preview")} />
      {/* A video's time runs left to right in every language, as its own player's timeline does. */}
      <Slider
        dir="ltr"
        label={t("media_upload.cut")}
        min={0}
        max={points.durationMs / 1000}
        step={0.1}
        minStepsBetweenThumbs={1}
        value={[selection.startMs / 1000, selection.endMs / 1000]}
        onValueChange={change}
        thumbLabels={[t("media_upload.start"), t("media_upload.end")]}
        formatValue={(s) => formatClock(s * 1000)}
        showValue
      />
      <dl className="mu-cutter-facts">
        <div>
          <dt>{t("media_upload.length")}</dt>
          <dd>{formatClock(selection.endMs - selection.startMs)}</dd>
        </div>
        <div>
          <dt>{t("media_upload.estimated_size")}</dt>
          <dd>{formatMegabytes(size)}</dd>
        </div>
      </dl>
    </div>
  );
}
