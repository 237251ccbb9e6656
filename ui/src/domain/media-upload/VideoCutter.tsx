import { useEffect, useMemo, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { Slider } from "../../kit";
import {
  clampSelection,
  estimateUploadSize,
  selectionPlan,
  snapEnd,
  snapToKeyframe,
  splitSpanMs,
  type EditPlan,
  type Selection,
  type TrimPoints,
} from "./plan";
import { posterFrame } from "../../media/posters";
import "./videoCutter.css";

export interface VideoCutterProps {
  file: Blob;
  points: TrimPoints;
  // The longest a cut may be (no limit when left out).
  maxMs?: number;
  // The kept part will be cut into parts of `maxMs` by the caller: it may then span up to
  // two minutes (or `maxMs`, when longer), and no single plan is reported.
  split?: boolean;
  onChange: (plan: EditPlan | null) => void;
  onSelection?: (selection: Selection) => void;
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
export function VideoCutter({ file, points, maxMs = Infinity, split = false, onChange, onSelection }: VideoCutterProps) {
  const { t } = useTranslation();
  const longest = split && Number.isFinite(maxMs) ? Math.max(maxMs, splitSpanMs) : maxMs;
  const [selection, setSelection] = useState<Selection>(() =>
    clampSelection({ startMs: 0, endMs: points.durationMs }, points.durationMs, longest),
  );
  const track = useRef<HTMLDivElement>(null);
  // A new limit (splitting turned on or off) holds the kept part to it at once.
  const [limit, setLimit] = useState(longest);
  if (limit !== longest) {
    setLimit(longest);
    setSelection(clampSelection(selection, points.durationMs, longest));
  }
  useEffect(() => onSelection?.(selection), [selection, onSelection]);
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
  useEffect(() => {
    if (!split) onChange(plan);
  }, [plan, onChange, split]);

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
    let next: Selection = { startMs: snapped, endMs: Math.round(end * 1000) };
    const width = track.current?.getBoundingClientRect().width ?? 0;
    if (next.endMs !== selection.endMs && width > 0) next = snapEnd(next, maxMs, points.durationMs / width);
    setSelection(clampSelection(next, points.durationMs, longest));
  };

  const size = estimateUploadSize(points, plan, file.size, false);
  return (
    <div className="mu-cutter">
      <video ref={video} className="mu-cutter-preview" src={url} poster={poster} controls muted playsInline aria-label={t("media_upload.preview")} />
      {/* A video's time runs left to right in every language, as its own player's timeline does. */}
      <div ref={track}>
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
      </div>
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
