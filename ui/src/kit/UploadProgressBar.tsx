import { useTranslation } from "react-i18next";

// The running upload: its phase in words and a bar of its percent.
export function UploadProgressBar({ progress }: { progress: { phase: string; percent: number } }) {
  const { t } = useTranslation();
  const percent = Math.round(progress.percent);
  const phase = t(`media_upload.phase.${progress.phase}`);
  return (
    <div className="mu-progress">
      <div className="mu-progress-head">
        <span>{phase}</span>
        <span aria-hidden="true">{percent} %</span>
      </div>
      <div
        className="mu-progress-track"
        role="progressbar"
        aria-label={phase}
        aria-valuemin={0}
        aria-valuemax={100}
        aria-valuenow={percent}
      >
        <div className="mu-progress-fill" style={{ inlineSize: `${percent}%` }} />
      </div>
    </div>
  );
}
