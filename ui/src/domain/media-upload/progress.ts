// The one progress line of an upload: phases with percent ranges, never moving back.

export type UploadPhase = "preparing" | "converting" | "finishing" | "uploading";
export interface UploadProgress {
  phase: UploadPhase;
  percent: number;
}
export type ProgressListener = (progress: UploadProgress) => void;

type Ranges = Record<UploadPhase, [number, number]>;
const withReencode: Ranges = { preparing: [0, 8], converting: [8, 55], finishing: [55, 60], uploading: [60, 99] };
const plain: Ranges = { preparing: [0, 15], converting: [15, 15], finishing: [15, 20], uploading: [20, 99] };

export function videoProgress(listener: ProgressListener | undefined, reencoding: boolean) {
  const ranges = reencoding ? withReencode : plain;
  let shown = 0;
  const report = (phase: UploadPhase, fraction: number) => {
    const [start, end] = ranges[phase];
    const f = Math.min(1, Math.max(0, Number.isFinite(fraction) ? fraction : 0));
    shown = Math.max(shown, start + (end - start) * f);
    listener?.({ phase, percent: shown });
  };
  // A message of the native upload's progress channel.
  const fromChannel = (message: unknown) => {
    const m = message as { phase?: unknown; sent?: unknown; total?: unknown } | null;
    if (!m || typeof m !== "object") return;
    if (m.phase === "editing") return report("finishing", 0.5);
    const sent = typeof m.sent === "number" ? m.sent : 0;
    const total = typeof m.total === "number" ? m.total : 0;
    report("uploading", total > 0 ? sent / total : 0);
  };
  return { report, fromChannel };
}

// Photos go up in one request: the percent is the share sent, up to 95.
export function photoProgress(listener: ProgressListener | undefined) {
  let shown = 0;
  return (fraction: number) => {
    shown = Math.max(shown, Math.round(Math.min(1, Math.max(0, fraction)) * 95));
    listener?.({ phase: "uploading", percent: shown });
  };
}
