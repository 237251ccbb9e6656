import { Check } from "lucide-react";
import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { emptyProgress, nextProgress, progressFraction, tableLabelKeys, type ProgressState } from "./model";
import { onBackupProgress } from "./native";

// Follows one run's progress reports for as long as the view is shown.
export function useBackupProgress(event: string): ProgressState {
  const [state, setState] = useState<ProgressState>(emptyProgress);
  useEffect(() => onBackupProgress(event, (p) => setState((s) => nextProgress(s, p))), [event]);
  return state;
}

export function ProgressView({ kind, state }: { kind: "export" | "import"; state: ProgressState }) {
  const { t } = useTranslation();
  const label = (table: string) => (tableLabelKeys[table] ? t(tableLabelKeys[table]) : table);
  const p = state.current;
  const fraction = p ? progressFraction(p) : null;
  const percent = fraction === null ? null : Math.round(fraction * 100);
  const rows = p ? (p.rowsTotal !== null && p.rowsTotal !== undefined ? `${p.rowsDone}/${p.rowsTotal}` : `${p.rowsDone}`) : "";
  return (
    <div className="backup-progress" data-progress={kind}>
      <p className="backup-progress-title">{kind === "export" ? t("data_backup.exporting_your_data") : t("data_backup.restoring_your_data")}</p>
      <p className="backup-muted">{t("data_backup.keep_the_app_open_until_this")}</p>
      <div className="backup-progress-current">
        <span>{p ? label(p.table) : t("data_backup.preparing")}</span>
        {percent !== null && <span>{percent}%</span>}
      </div>
      <div
        className="backup-bar"
        role="progressbar"
        aria-label={p ? label(p.table) : t("data_backup.preparing")}
        aria-valuemin={0}
        aria-valuemax={100}
        {...(percent === null ? { "data-indeterminate": "" } : { "aria-valuenow": percent })}
      >
        <div className="backup-bar-fill" style={percent === null ? undefined : { width: `${percent}%` }} />
      </div>
      {p && (
        <p className="backup-muted">
          {t("data_backup.step_step_of_steps_rows_entries", { step: p.tableIndex + 1, steps: p.tableCount, rows })}
        </p>
      )}
      {state.done.length > 0 && (
        <section className="backup-done" aria-label={t("data_backup.done")}>
          <h3>{t("data_backup.done")}</h3>
          <ul>
            {state.done.map((d) => (
              <li key={d.table}>
                <Check size={14} aria-hidden="true" />
                <span>{label(d.table)}</span>
                <span className="backup-muted">{t("data_backup.rows_entries", { rows: d.rows })}</span>
              </li>
            ))}
          </ul>
        </section>
      )}
    </div>
  );
}
