import { Check, Copy, Plus } from "lucide-react";
import { Send } from "../../kit/icons";
import { useMemo, useState, useSyncExternalStore } from "react";
import { Badge, Button, Field, Sheet, Stack, Tab, TabList, Tabs, TextArea, TextField } from "../../kit";
import { callLog, clearCallLog, subscribeCallLog, type NetworkLogEntry } from "../../net/callLog";
import { errorText } from "../../net/errors";
import { pageServiceDeps } from "../../net/domain";
import { checkRequest, clockTime, filterCalls, isCallError, pretty, requestMethods, takesBody, type CallFilter, type RequestMethod } from "./inspector";
import { copy, TraceScreen } from "./TraceScreen";

// What the log shows is already redacted where it is recorded: passwords, codes and
// tokens never reach this page, its copies or its export.

const useCalls = () => useSyncExternalStore(subscribeCallLog, callLog);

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
  const entries = useCalls();
  const [filter, setFilter] = useState<CallFilter>("all");
  const [search, setSearch] = useState("");
  const [open, setOpen] = useState<NetworkLogEntry | null>(null);
  const [draft, setDraft] = useState<Draft | null>(null);
  const shown = useMemo(() => filterCalls(entries, filter, search), [entries, filter, search]);
  const errors = useMemo(() => entries.filter(isCallError).length, [entries]);

  return (
    <TraceScreen
      title="API Inspector"
      screen="/settings/api-inspector"
      intro="Every request the app makes, live. Tap one for details, or send your own."
      compose={
        <Button iconStart={<Plus size={16} />} onClick={() => setDraft({ method: "GET", path: "/api/v1/", body: "" })}>
          New request
        </Button>
      }
      count={entries.length}
      exportPrefix="qarvo-api-trace-"
      exported={callLog}
      clearQuestion="Remove every logged call?"
      onClear={clearCallLog}
      filters={
        <Tabs value={filter} onValueChange={(v) => setFilter(v as CallFilter)}>
          <TabList aria-label="Filter">
            <Tab filter value="all">All</Tab>
            <Tab filter value="rest">REST</Tab>
            <Tab filter value="invoke">Invoke</Tab>
            <Tab filter value="errors">{`Errors · ${errors}`}</Tab>
          </TabList>
        </Tabs>
      }
      searchLabel="Search calls"
      search={search}
      onSearch={setSearch}
      empty={{ title: "No requests yet", description: "Use the app as usual; its API calls show up here as they happen." }}
      shown={shown.length}
      listLabel="Calls"
      sheets={
        <>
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
        </>
      }
    >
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
    </TraceScreen>
  );
}
