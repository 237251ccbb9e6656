import { Bug, Lightbulb, Plus, Search } from "lucide-react";
import { useCallback, useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { useNavigate, useSearchParams } from "react-router";
import { Badge, Button, Card, EmptyState, ErrorState, Screen, Select, Skeleton, Stack, Tab, TabList, Tabs, TextField, showToast, type Tone } from "../../kit";
import { useAuth } from "../../domain/auth/AuthProvider";
import { useDomainApi } from "../../domain/useDomainApi";
import { makeIssuesApi } from "../../domain/issues/api";
import type { Issue } from "../../domain/issues/api";
import { boardQuery, type BoardFilters } from "../../domain/issues/rules";
import "./issues.css";
import { errorText } from "../../net/errors";

const searchPause = 350;
const statusTone: Record<string, Tone> = { OPEN: "info", IN_PROGRESS: "warning", RESOLVED: "success", CLOSED: "neutral" };
const statusKey: Record<string, string> = {
  OPEN: "issues_form.open",
  IN_PROGRESS: "issues_form.in_progress",
  RESOLVED: "issues_form.resolved",
  CLOSED: "issues_form.closed",
};

interface BoardState {
  items: Issue[];
  total: number;
  cursor: string | null;
  loading: boolean;
  more: boolean;
  error: string | null;
}

function IssueCard({ issue, open }: { issue: Issue; open: boolean }) {
  const { t } = useTranslation();
  const ref = useRef<HTMLLIElement>(null);
  useEffect(() => {
    if (open) ref.current?.scrollIntoView({ block: "center" });
  }, [open]);
  const feature = issue.kind === "FEATURE";
  const status = issue.status ?? "";
  return (
    <li ref={ref} className="is-issue" data-issue={issue.id} data-open={open || undefined}>
      <Card padding="md">
        <Stack gap={2}>
          <div className="is-issue-head">
            <span className="is-kind">
              {feature ? <Lightbulb size={16} aria-hidden="true" /> : <Bug size={16} aria-hidden="true" />}
              {t(feature ? "issues_form.feature_request" : "issues_form.bug")}
            </span>
            {statusKey[status] && <Badge tone={statusTone[status]}>{t(statusKey[status])}</Badge>}
            {issue.mine && <Badge tone="success">{t("issues_form.yours")}</Badge>}
            <span className="is-muted is-id">#{issue.id}</span>
          </div>
          <h2 className="is-issue-title">{issue.title}</h2>
          {issue.description && <p className="is-issue-text">{issue.description}</p>}
          {issue.response && (
            <div className="is-response">
              <p className="is-response-title">{t("issues_form.team_response")}</p>
              <p className="is-issue-text">{issue.response}</p>
            </div>
          )}
        </Stack>
      </Card>
    </li>
  );
}

// "/settings/issues": everyone's reports, searched and filtered, a page at a time.
export default function IssueBoardScreen() {
  const { t } = useTranslation();
  const navigate = useNavigate();
  const api = useDomainApi(makeIssuesApi);
  const { userId } = useAuth();
  const [params, setParams] = useSearchParams();
  const linked = params.get("issue");
  const [filters, setFilters] = useState<BoardFilters>({ search: linked ? `#${linked}` : "", kind: "ALL", status: "ALL" });
  const [typed, setTyped] = useState(filters.search);
  const [opened, setOpened] = useState<string | null>(null);
  const [board, setBoard] = useState<BoardState>({ items: [], total: 0, cursor: null, loading: true, more: false, error: null });
  // Only the newest request's answer is shown: a slow earlier one is dropped.
  const latest = useRef(0);

  const load = useCallback(
    async (f: BoardFilters, cursor: string | null) => {
      const ticket = ++latest.current;
      setBoard((b) => ({ ...b, loading: cursor === null, more: cursor !== null, error: null }));
      try {
        const page = await api.searchIssues(boardQuery(f, cursor), userId !== null);
        if (ticket !== latest.current) return null;
        setBoard((b) => ({
          items: cursor === null ? page.items : [...b.items, ...page.items],
          total: page.total ?? page.items.length,
          cursor: page.nextCursor === null || page.nextCursor === undefined ? null : String(page.nextCursor),
          loading: false,
          more: false,
          error: null,
        }));
        return page.items;
      } catch (error) {
        if (ticket !== latest.current) return null;
        setBoard((b) => ({ ...b, loading: false, more: false, error: errorText(error, t("issue_search.error_load")) }));
        return null;
      }
    },
    [api, userId, t],
  );

  // The linked issue: looked up once by its number, then the link leaves the address.
  useEffect(() => {
    if (!linked) return;
    void load({ search: `#${linked}`, kind: "ALL", status: "ALL" }, null).then((items) => {
      if (items === null) return;
      if (items.some((i) => i.id === linked)) setOpened(linked);
      else showToast(t("issues_form.issue_id_isnt_on_the_board", { id: linked }), "info");
      setParams(
        (p) => {
          p.delete("issue");
          return p;
        },
        { replace: true },
      );
    });
  }, [linked, load, setParams, t]);

  useEffect(() => {
    if (linked) return;
    void load(filters, null);
  }, [filters, load, linked]);

  // Typing waits for a pause before it reloads.
  useEffect(() => {
    if (typed === filters.search) return;
    const timer = setTimeout(() => setFilters((f) => ({ ...f, search: typed })), searchPause);
    return () => clearTimeout(timer);
  }, [typed, filters.search]);

  const filtered = filters.search.trim() !== "" || filters.kind !== "ALL" || filters.status !== "ALL";
  const remaining = Math.max(0, board.total - board.items.length);

  return (
    <Screen
      title={t("issues_form.issue_board")}
      data-screen="/settings/issues"
      onBack={() => void navigate("/settings")}
      toolbar={<p className="is-muted">{t("issues_form.board_intro")}</p>}
      actions={
        <Button iconStart={<Plus size={16} />} onClick={() => void navigate("/settings/report-issue")}>
          {t("issues_form.report")}
        </Button>
      }
    >
      <Stack gap={3}>
        <div className="is-filters">
          <TextField type="search" label={t("issues_form.search")} iconStart={<Search size={16} />} value={typed} onChange={(e) => setTyped(e.target.value)} />
          <Tabs value={filters.kind} onValueChange={(v) => setFilters((f) => ({ ...f, kind: v as BoardFilters["kind"] }))}>
            <TabList aria-label={t("issues_form.category")}>
              <Tab filter value="ALL">{t("issues_form.all")}</Tab>
              <Tab filter value="BUG">{t("issues_form.bug")}</Tab>
              <Tab filter value="FEATURE">{t("issues_form.feature_request")}</Tab>
            </TabList>
          </Tabs>
          <Select
            label={t("issues_form.status")}
            value={filters.status}
            onValueChange={(v) => setFilters((f) => ({ ...f, status: v as BoardFilters["status"] }))}
            options={[
              { value: "ALL", label: t("issues_form.all") },
              { value: "OPEN", label: t("issues_form.open") },
              { value: "IN_PROGRESS", label: t("issues_form.in_progress") },
              { value: "RESOLVED", label: t("issues_form.resolved") },
              { value: "CLOSED", label: t("issues_form.closed") },
            ]}
          />
        </div>
        {board.loading ? (
          <Stack gap={2} aria-busy="true">
            {[0, 1, 2].map((i) => (
              <Skeleton key={i} height={110} />
            ))}
          </Stack>
        ) : board.error && board.items.length === 0 ? (
          <ErrorState title={board.error} onRetry={() => void load(filters, null)} retryLabel={t("issues_form.try_again")} />
        ) : board.items.length === 0 ? (
          <EmptyState
            title={t("issues_form.no_issues_found")}
            description={
              <>
                {filters.search.trim() && <span className="is-block">{t("issues_form.no_results_for_query", { query: filters.search.trim() })}</span>}
                {t(filtered ? "issues_form.try_a_different_search_or_filter" : "issues_form.be_the_first_to_report_a")}
              </>
            }
          />
        ) : (
          <>
            <ul className="is-issues">
              {board.items.map((issue) => (
                <IssueCard key={issue.id} issue={issue} open={issue.id === opened} />
              ))}
            </ul>
            {board.error && (
              <p className="is-problem" role="alert">
                {board.error}
              </p>
            )}
            {remaining > 0 && board.cursor ? (
              <Button variant="secondary" loading={board.more} onClick={() => void load(filters, board.cursor)}>
                {t("issues_form.load_remaining_more", { remaining })}
              </Button>
            ) : (
              <p className="is-muted is-center">{t("issues_form.showing_all_count_issues", { count: board.items.length })}</p>
            )}
          </>
        )}
      </Stack>
    </Screen>
  );
}
