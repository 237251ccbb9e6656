import { Copy, RefreshCw, Search } from "lucide-react";
import { useMemo, useState } from "react";
import { useNavigate } from "react-router";
import { Badge, Button, Card, EmptyState, ErrorState, Screen, Stack, Tab, TabList, Tabs, TextField, showToast } from "../../kit";
import { refreshAssignments, useAssignments, type SourceName } from "../../net/assignments";
import { useAuth } from "../../domain/auth/AuthProvider";
import { useLocationPreferences } from "../../domain/location/preferences";
import { filterAssignments, sourceLabel, type AssignmentFilter } from "./inspector";
import "./inspector.css";

const sources: { value: SourceName; label: string }[] = [
  { value: "account", label: "Account" },
  { value: "flags", label: "Flags" },
  { value: "public", label: "Public" },
];
const filters: { value: AssignmentFilter; label: string }[] = [
  { value: "all", label: "All" },
  { value: "flags", label: "Flags" },
  { value: "experiments", label: "Experiments" },
  { value: "features", label: "Features" },
  { value: "roles", label: "Roles" },
  { value: "other", label: "Other" },
];

// "/settings/assignments": what the service assigns to this account and device.
export default function AssignmentsScreen() {
  const navigate = useNavigate();
  const { userId } = useAuth();
  const stored = useAssignments();
  const location = useLocationPreferences(userId);
  const [source, setSource] = useState<SourceName>("account");
  const [filter, setFilter] = useState<AssignmentFilter>("all");
  const [search, setSearch] = useState("");
  const [loading, setLoading] = useState(false);
  const state = stored.sources[source];
  const items = useMemo(() => state?.items ?? [], [state]);
  const shown = useMemo(() => filterAssignments(items, filter, search), [items, filter, search]);

  const reload = async () => {
    setLoading(true);
    try {
      await refreshAssignments();
    } finally {
      setLoading(false);
    }
  };
  const copy = async () => {
    try {
      await navigator.clipboard.writeText(JSON.stringify(shown, null, 2));
      showToast("Copied", "success");
    } catch {
      showToast("Couldn't copy", "error");
    }
  };

  return (
    <Screen
      title="Assignments & Feature Flags"
      data-screen="/settings/assignments"
      onBack={() => void navigate("/settings/developer")}
      toolbar={<p className="in-muted">What the server currently assigns to this account and device. Pull down to refresh.</p>}
      actions={
        <>
          <Button variant="secondary" iconStart={<RefreshCw size={16} />} loading={loading} disabled={!userId} onClick={() => void reload()}>
            Refresh
          </Button>
          <Button variant="ghost" iconStart={<Copy size={16} />} disabled={shown.length === 0} onClick={() => void copy()}>
            Copy as JSON
          </Button>
        </>
      }
    >
      <Stack gap={3}>
        <Tabs value={source} onValueChange={(v) => setSource(v as SourceName)}>
          <TabList aria-label="Source">
            {sources.map((s) => (
              <Tab filter key={s.value} value={s.value}>
                {sourceLabel(s.value, s.label, location)}
              </Tab>
            ))}
          </TabList>
        </Tabs>
        <Tabs value={filter} onValueChange={(v) => setFilter(v as AssignmentFilter)}>
          <TabList aria-label="Type">
            {filters.map((f) => (
              <Tab filter key={f.value} value={f.value}>{`${f.label} · ${filterAssignments(items, f.value, "").length}`}</Tab>
            ))}
          </TabList>
        </Tabs>
        <TextField type="search" label="Search assignments" iconStart={<Search size={16} />} value={search} onChange={(e) => setSearch(e.target.value)} />
        {state?.error && <ErrorState title={state.error} onRetry={() => void reload()} retrying={loading} retryLabel="Refresh" />}
        {shown.length === 0 ? (
          <EmptyState title={items.length === 0 ? "Nothing assigned" : "Nothing matches"} description={items.length === 0 ? undefined : "Try another search or filter."} />
        ) : (
          <ul className="in-list" aria-label="Assignments">
            {shown.map((a) => (
              <li key={a.key}>
                <Card padding="sm">
                  <div className="in-row">
                    <span className="in-path-text">{a.key}</span>
                    <Badge tone="info">{a.type || "Other"}</Badge>
                    <span className="in-muted">{a.value}</span>
                  </div>
                  {a.payload && <pre className="in-pre">{JSON.stringify(a.payload, null, 2)}</pre>}
                </Card>
              </li>
            ))}
          </ul>
        )}
      </Stack>
    </Screen>
  );
}
