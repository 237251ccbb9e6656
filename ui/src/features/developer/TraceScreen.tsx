import { Download, Search, Trash2 } from "lucide-react";
import { useState, type ReactNode } from "react";
import { useNavigate } from "react-router";
import { Button, ConfirmDialog, EmptyState, Screen, Stack, TextField, showToast } from "../../kit";
import { saveToDownloads } from "../../net/downloads";
import { errorText } from "../../net/errors";
import { traceFileName } from "./inspector";
import "./inspector.css";

export async function copy(text: string) {
  try {
    await navigator.clipboard.writeText(text);
    showToast("Copied", "success");
  } catch {
    showToast("Couldn't copy", "error");
  }
}

export interface TraceScreenProps {
  title: string;
  screen: string;
  intro: string;
  // The button that writes one of one's own.
  compose: ReactNode;
  // How many are logged, and the log as the export writes it.
  count: number;
  exportPrefix: Parameters<typeof traceFileName>[0];
  exported(): unknown;
  clearQuestion: string;
  onClear(): void;
  // Above the filters.
  status?: ReactNode;
  filters: ReactNode;
  searchLabel: string;
  search: string;
  onSearch(text: string): void;
  empty: { title: string; description: string };
  // How many the filter and search leave.
  shown: number;
  listLabel: string;
  children: ReactNode;
  // The sheets the screen opens.
  sheets: ReactNode;
}

// A developer screen of what the app traced live (its service calls, its realtime frames):
// filters, a search, the list, and the export and clearing of the log.
export function TraceScreen(p: TraceScreenProps) {
  const navigate = useNavigate();
  const [clearing, setClearing] = useState(false);
  const exportTrace = async () => {
    try {
      const saved = await saveToDownloads(traceFileName(p.exportPrefix, new Date()), JSON.stringify(p.exported(), null, 2));
      showToast(`Saved to ${saved}`, "success");
    } catch (error) {
      showToast(errorText(error, "Export failed"), "error");
    }
  };
  return (
    <Screen
      title={p.title}
      data-screen={p.screen}
      width="full"
      onBack={() => void navigate("/settings/developer")}
      toolbar={<p className="in-muted">{p.intro}</p>}
      actions={
        <>
          {p.compose}
          <Button variant="secondary" iconStart={<Download size={16} />} disabled={p.count === 0} onClick={() => void exportTrace()}>
            Export as JSON
          </Button>
          <Button variant="ghost" iconStart={<Trash2 size={16} />} disabled={p.count === 0} onClick={() => setClearing(true)}>
            Clear all
          </Button>
        </>
      }
    >
      <Stack gap={3}>
        {p.status}
        <div className="in-filters">
          {p.filters}
          <TextField type="search" label={p.searchLabel} iconStart={<Search size={16} />} value={p.search} onChange={(e) => p.onSearch(e.target.value)} />
        </div>
        {p.count === 0 ? (
          <EmptyState title={p.empty.title} description={p.empty.description} />
        ) : p.shown === 0 ? (
          <EmptyState title="Nothing matches" description="Try another search or filter." />
        ) : (
          <ul className="in-list" aria-label={p.listLabel}>
            {p.children}
          </ul>
        )}
      </Stack>
      {p.sheets}
      <ConfirmDialog
        open={clearing}
        onOpenChange={setClearing}
        title="Clear all"
        description={p.clearQuestion}
        confirmLabel="Clear all"
        cancelLabel="Cancel"
        danger
        onConfirm={p.onClear}
      />
    </Screen>
  );
}
