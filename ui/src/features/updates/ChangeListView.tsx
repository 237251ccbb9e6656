import { useQuery } from "@tanstack/react-query";
import { GitMerge } from "lucide-react";
import { useTranslation } from "react-i18next";
import { invoke, insideShell } from "../../bridge/shell";
import { ErrorState, Skeleton } from "../../kit";
import { changeRange, fetchChanges } from "./changes";

// What changed between the running build and the offered one; shown only when both
// builds are known by their commit ids.
export function ChangeListView({ from, to }: { from: string | null | undefined; to: string | null | undefined }) {
  const { t } = useTranslation();
  const range = changeRange(from, to);
  const changes = useQuery({
    queryKey: ["updates", "changes", range?.from, range?.to],
    queryFn: () => fetchChanges(range!),
    enabled: range !== null,
    staleTime: Infinity,
    retry: false,
    // About builds, not the profile: nothing for the profile's offline copy.
    meta: { persist: false },
  });
  if (!range) return null;
  return (
    <section className="update-changes">
      <h2 id="update-changes-title">{t("update_prompt.changes_title")}</h2>
      {changes.isPending && (
        <div className="update-changes-loading" aria-busy="true">
          <Skeleton width="90%" />
          <Skeleton width="70%" />
          <Skeleton width="80%" />
        </div>
      )}
      {changes.isError && (
        <ErrorState title={t("update_prompt.changes_failed")} onRetry={() => void changes.refetch()} retrying={changes.isFetching} />
      )}
      {changes.data && (
        <>
          {/* A long list scrolls on its own; the keyboard can reach it. */}
          <div className="update-changes-scroll" role="region" aria-labelledby="update-changes-title" tabIndex={0}>
            <ul className="update-changes-list">
              {changes.data.changes.map((c) => (
                <li key={c.sha} data-merge={c.merge || undefined}>
                  <span className="update-change-title">
                    {c.merge && <GitMerge size={14} role="img" aria-label={t("update_prompt.merge")} />}
                    {c.title}
                  </span>
                  <span className="update-change-meta">
                    <code>{c.sha.slice(0, 7)}</code>
                    {c.author && ` · ${c.author}`}
                  </span>
                </li>
              ))}
            </ul>
          </div>
          {changes.data.total > changes.data.changes.length && (
            <p className="update-changes-more">{t("update_prompt.changes_more", { count: changes.data.total - changes.data.changes.length })}</p>
          )}
        </>
      )}
    </section>
  );
}

// The commit the running program was built from.
export function useRunningCommit(): string | null {
  const commit = useQuery({
    queryKey: ["app", "commit"],
    queryFn: async () => String(await invoke("app_commit_hash")),
    enabled: insideShell(),
    staleTime: Infinity,
    retry: false,
    meta: { persist: false },
  });
  return commit.data ?? null;
}
