import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { useMemo } from "react";
import { useTranslation } from "react-i18next";
import { callNative } from "../../bridge/shell";
import { Button, ErrorState, SettingsRow, Skeleton, showToast } from "../../kit";
import { pageServiceDeps } from "../../net/domain";
import { makeBackupApi, type DataExport } from "../../domain/backup/api";

export const dataExportKey = ["data-export"] as const;

// The service's own archive of everything it stores about the account: asked for here,
// prepared by the service, then downloaded with the password it gives.
export function DataArchiveRow() {
  const { t, i18n } = useTranslation();
  const api = useMemo(() => makeBackupApi(pageServiceDeps), []);
  const client = useQueryClient();
  const query = useQuery({
    queryKey: dataExportKey,
    queryFn: api.getDataExport,
    staleTime: 30_000,
    refetchOnWindowFocus: true,
    refetchInterval: (q) => (q.state.data?.state === "pending" ? 5000 : false),
  });
  const failed = (error: unknown) =>
    showToast(error instanceof Error && error.message ? error.message : t("data_export.request_failed"), "error");
  const request = useMutation({
    mutationFn: api.requestDataExport,
    onSuccess: (answer) => client.setQueryData(dataExportKey, answer),
    onError: failed,
  });
  const remove = useMutation({
    mutationFn: api.deleteDataExport,
    onSuccess: () => {
      if (query.data?.state === "ready") showToast(t("data_backup.archive_deleted"), "success");
      client.setQueryData<DataExport>(dataExportKey, { state: "none" });
    },
    onError: failed,
  });
  const data = query.data;
  const until = (at: string | number | null | undefined) =>
    at === null || at === undefined ? "" : new Intl.DateTimeFormat(i18n.language, { dateStyle: "medium", timeStyle: "short" }).format(new Date(at));
  const description =
    data?.state === "pending"
      ? t("data_backup.your_archive_is_being_prepared")
      : data?.state === "ready"
        ? t("data_backup.ready_to_download_until_date", { date: until(data.expiresAt) })
        : t("data_backup.get_a_copy_of_everything_stored");
  const download = (url: string) =>
    void callNative("plugin:opener|open_url", { url }).catch(() => window.open(url, "_blank", "noopener"));
  const copy = (password: string) =>
    void navigator.clipboard.writeText(password).then(
      () => showToast(t("data_backup.password_copied"), "success"),
      () => {},
    );

  return (
    <SettingsRow id="data-backup-service-archive">
      <div className="backup-archive">
        <div className="backup-action-text">
          <span>{t("data_backup.download_my_data")}</span>
          {query.isPending ? <Skeleton width="60%" /> : <span className="backup-muted">{description}</span>}
        </div>
        {query.isError ? (
          <ErrorState title={t("data_export.request_failed")} onRetry={() => void query.refetch()} retrying={query.isFetching} />
        ) : (
          data && (
            <div className="backup-archive-actions">
              {(data.state === "none" || data.state === "failed") && (
                <Button size="sm" variant="primary" loading={request.isPending} onClick={() => request.mutate()}>
                  {t("data_backup.request_my_data")}
                </Button>
              )}
              {data.state === "pending" && (
                <Button size="sm" variant="secondary" loading={remove.isPending} onClick={() => remove.mutate()}>
                  {t("data_backup.cancel_request")}
                </Button>
              )}
              {data.state === "ready" && (
                <>
                  {data.downloadUrl && (
                    <Button size="sm" onClick={() => download(data.downloadUrl!)}>
                      {t("data_backup.download_archive")}
                    </Button>
                  )}
                  {data.password && (
                    <Button size="sm" variant="secondary" onClick={() => copy(data.password!)}>
                      {t("data_backup.copy")}
                    </Button>
                  )}
                  <Button size="sm" variant="ghost" loading={remove.isPending} onClick={() => remove.mutate()}>
                    {t("data_backup.delete_archive")}
                  </Button>
                </>
              )}
            </div>
          )
        )}
      </div>
    </SettingsRow>
  );
}
