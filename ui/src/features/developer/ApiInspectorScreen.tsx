import { Check, Copy, Download, Plus, Search, Trash2 } from "lucide-react";
import { Send } from "../../kit/icons";
import { useMemo, useState, useSyncExternalStore } from "react";
import { useNavigate } from "react-router";
import { Badge, Button, ConfirmDialog, EmptyState, Field, Screen, Sheet, Stack, Tab, TabList, Tabs, TextArea, TextField, showToast } from "../../kit";
import { callLog, clearCallLog, subscribeCallLog, type NetworkLogEntry } from "../../net/callLog";
import { saveToDownloads } from "../../net/downloads";
import { errorText } from "../../net/errors";
import { pageServiceDeps } from "../../net/domain";
import { checkRequest, clockTime, filterCalls, isCallError, pretty, requestMethods, takesBody, traceFileName, type CallFilter, type RequestMethod } from "./inspector";
import "./inspector.css";

// What the log shows is already redacted where it is recorded: passwords, codes and
// tokens never reach this page, its copies or its export.

const useCalls = () => useSyncExternalStore(subscribeCallLog, callLog);

async function copy(text: string) {
  try {
    await navigator.clipboard.writeText(text);
    showToast("Copied", "success");
  } catch {
    showToast("Couldn't copy", "error");
  }
}

function StatusMark({ entry }: { entry: NetworkLogEntry }) {
  if (entry.status !== null) return <Badge tone={isCallError(entry) ? "danger" : "success"}>{entry.status}</Badge>;
  if (entry.success) return <Check size={16} aria-label="OK" className="in-ok" />;
  return <Badge tone="danger">Error</Badge>;
}

function Block({ title, text }: { title: string; text: string | undefined }) {
  if (!text) return null;
  return (
    <section className="in-block">
      <h3 className="in-block-title">{title}</h3>
      <pre className="in-pre">{pretty(text)}</pre>
    </section>
  );
}

interface Draft {
  method: RequestMethod;
  path: string;
  body: string;
}

function NewRequestSheet({ draft, onClose }: { draft: Draft; onClose: () => void }) {
  const [method, setMethod] = useState<RequestMethod>(draft.method);
  const [path, setPath] = useState(draft.path);
  const [body, setBody] = useState(draft.body);
  const [tried, setTried] = useState(false);
  const [sending, setSending] = useState(false);
  const [answer, setAnswer] = useState<{ status: string; text: string; failed: boolean } | null>(null);
  const check = checkRequest(method, path, body);

  const send = async () => {
    setTried(true);
    if (!check.ok) return;
    setSending(true);
    try {
      const response = await pageServiceDeps.fetchRest(check.path, { method, body: takesBody(method) ? check.body : undefined });
      const raw = response.text();
      setAnswer({ status: String(response.status), text: raw === "" ? "(empty response body)" : pretty(raw), failed: response.status >= 400 });
    } catch (error) {
      setAnswer({ status: "Error", text: errorText(error), failed: true });
    } finally {
      setSending(false);
    }
  };

  return (
    <Sheet open onOpenChange={(open) => !open && onClose()} title="New request" description="Send any REST call with your session">
      <Stack gap={3}>
        <Tabs value={method} onValueChange={(v) => setMethod(v as RequestMethod)}>
          <TabList aria-label="Method">
            {requestMethods.map((m) => (
              <Tab filter key={m} value={m}>
                {m}
              </Tab>
            ))}
          </TabList>
        </Tabs>
        <TextField
          label="Path"
          value={path}
          placeholder="/api/v1/me/profile"
          error={(tried || path !== "") && !check.ok ? check.pathError : undefined}
          onChange={(e) => setPath(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === "Enter") {
              e.preventDefault();
              void send();
            }
          }}
        />
        {takesBody(method) && (
          <Field label="Body (JSON, optional)" error={!check.ok ? check.bodyError : undefined}>
            <TextArea value={body} rows={6} className="in-mono" onChange={(e) => setBody(e.target.value)} />
          </Field>
        )}
        <Button iconStart={<Send size={16} />} loading={sending} disabled={!check.ok} onClick={() => void send()}>
          Send
        </Button>
        {answer && (
          <section className="in-block" aria-label="Response">
            <div className="in-row">
              <Badge tone={answer.failed ? "danger" : "success"}>{answer.status}</Badge>
              <Button variant="ghost" size="sm" iconStart={<Copy size={16} />} onClick={() => void copy(answer.text)}>
                Copy response
              </Button>
            </div>
            <pre className="in-pre" data-testid="inspector-response">
              {answer.text}
            </pre>
          </section>
        )}
      </Stack>
    </Sheet>
  );
}

function EntrySheet({ entry, onClose, onResend }: { entry: NetworkLogEntry; onClose: () => void; onResend: (d: Draft) => void }) {
  return (
    <Sheet open onOpenChange={(open) => !open && onClose()} title={`${entry.method} ${entry.path}`}>
      <Stack gap={3}>
        <p className="in-muted">
          {clockTime(entry.timestamp)} · {entry.durationMs} ms · {entry.kind === "rest" ? "REST" : "Invoke"}
        </p>
        <Block title="Error" text={entry.error} />
        <Block title="Request" text={entry.requestBody} />
        <Block title="Response" text={entry.responseBody} />
        <div className="in-row">
          <Button variant="secondary" iconStart={<Copy size={16} />} onClick={() => void copy(JSON.stringify(entry, null, 2))}>
            Copy all
          </Button>
          {entry.kind === "rest" && (
            <Button
              variant="secondary"
              onClick={() =>
                onResend({
                  method: (requestMethods as readonly string[]).includes(entry.method) ? (entry.method as RequestMethod) : "GET",
                  path: entry.path,
                  body: entry.requestBody ? pretty(entry.requestBody) : "",
                })
              }
            >
              Edit &amp; resend
            </Button>
          )}
        </div>
      </Stack>
    </Sheet>
  );
}

// "/settings/api-inspector": every command and REST call, live.
export default function ApiInspectorScreen() {
  const navigate = useNavigate();
  const entries = useCalls();
  const [filter, setFilter] = useState<CallFilter>("all");
  const [search, setSearch] = useState("");
  const [open, setOpen] = useState<NetworkLogEntry | null>(null);
  const [draft, setDraft] = useState<Draft | null>(null);
  const [clearing, setClearing] = useState(false);
  const shown = useMemo(() => filterCalls(entries, filter, search), [entries, filter, search]);
  const errors = useMemo(() => entries.filter(isCallError).length, [entries]);

  const exportTrace = async () => {
    try {
      const saved = await saveToDownloads(traceFileName("qarvo-api-trace-", new Date()), JSON.stringify(callLog(), null, 2));
      showToast(`Saved to ${saved}`, "success");
    } catch (error) {
      showToast(errorText(error, "Export failed"), "error");
    }
  };

  return (
    <Screen
      title="API Inspector"
      data-screen="/settings/api-inspector"
      width="full"
      onBack={() => void navigate("/settings/developer")}
      toolbar={<p className="in-muted">Every request the app makes, live. Tap one for details, or send your own.</p>}
      actions={
        <>
          <Button iconStart={<Plus size={16} />} onClick={() => setDraft({ method: "GET", path: "/api/v1/", body: "" })}>
            New request
          </Button>
          <Button variant="secondary" iconStart={<Download size={16} />} disabled={entries.length === 0} onClick={() => void exportTrace()}>
            Export as JSON
          </Button>
          <Button variant="ghost" iconStart={<Trash2 size={16} />} disabled={entries.length === 0} onClick={() => setClearing(true)}>
            Clear all
          </Button>
        </>
      }
    >
      <Stack gap={3}>
        <div className="in-filters">
          <Tabs value={filter} onValueChange={(v) => setFilter(v as CallFilter)}>
            <TabList aria-label="Filter">
              <Tab filter value="all">All</Tab>
              <Tab filter value="rest">REST</Tab>
              <Tab filter value="invoke">Invoke</Tab>
              <Tab filter value="errors">{`Errors · ${errors}`}</Tab>
            </TabList>
          </Tabs>
          <TextField type="search" label="Search calls" iconStart={<Search size={16} />} value={search} onChange={(e) => setSearch(e.target.value)} />
        </div>
        {entries.length === 0 ? (
          <EmptyState title="No requests yet" description="Use the app as usual; its API calls show up here as they happen." />
        ) : shown.length === 0 ? (
          <EmptyState title="Nothing matches" description="Try another search or filter." />
        ) : (
          <ul className="in-list" aria-label="Calls">
            {shown.map((e) => (
              <li key={e.id}>
                <button type="button" className="in-entry" onClick={() => setOpen(e)}>
                  <span className="in-method">{e.method.slice(0, 6)}</span>
                  <span className="in-path">
                    <span className="in-path-text">{e.path}</span>
                    <span className="in-muted in-small">
                      {clockTime(e.timestamp)} · {e.durationMs} ms{e.kind === "command" ? " · Invoke" : ""}
                    </span>
                  </span>
                  <StatusMark entry={e} />
                </button>
              </li>
            ))}
          </ul>
        )}
      </Stack>
      {open && (
        <EntrySheet
          entry={open}
          onClose={() => setOpen(null)}
          onResend={(d) => {
            setOpen(null);
            setDraft(d);
          }}
        />
      )}
      {draft && <NewRequestSheet draft={draft} onClose={() => setDraft(null)} />}
      <ConfirmDialog
        open={clearing}
        onOpenChange={setClearing}
        title="Clear all"
        description="Remove every logged call?"
        confirmLabel="Clear all"
        cancelLabel="Cancel"
        danger
        onConfirm={clearCallLog}
      />
    </Screen>
  );
}
