import { ArrowDownLeft, ArrowUpRight, Copy, Download, Info, Search, Trash2 } from "lucide-react";
import { Send } from "../../kit/icons";
import { useMemo, useState, useSyncExternalStore } from "react";
import { useNavigate } from "react-router";
import { Badge, Button, ConfirmDialog, EmptyState, Field, Screen, Sheet, Stack, Tab, TabList, Tabs, TextArea, TextField, showToast } from "../../kit";
import { saveToDownloads } from "../../net/downloads";
import { errorText } from "../../net/errors";
import { redactBodyText } from "../../net/redact";
import { sendRealtime } from "../../realtime/client";
import { realtimeLog, realtimeWord, subscribeRealtimeLog, type RealtimeLogEntry } from "../../realtime/log";
import { createStore, useStore } from "../../lib/store";
import { checkFrame, clockTime, filterFrames, isFrameError, pretty, relatedFrame, statusLabels, traceFileName, type FrameFilter } from "./inspector";
import "./inspector.css";

// Frames may carry what the REST log would hide: they are shown and exported with the
// same redaction.
const shown = (e: RealtimeLogEntry): RealtimeLogEntry => ({ ...e, data: redactBodyText(e.data) });

// The explorer's own "cleared before" mark: the log itself stays for the other readers.
const clearedAt = createStore(0);

const useFrames = () => {
  const all = useSyncExternalStore(subscribeRealtimeLog, realtimeLog);
  const since = useStore(clearedAt);
  return useMemo(() => all.filter((e) => Number(e.id) > since).map(shown), [all, since]);
};
const useWord = () => useSyncExternalStore(subscribeRealtimeLog, realtimeWord);

async function copy(text: string) {
  try {
    await navigator.clipboard.writeText(text);
    showToast("Copied", "success");
  } catch {
    showToast("Couldn't copy", "error");
  }
}

const typeOf = (e: RealtimeLogEntry) => (e.direction === "status" ? (statusLabels[e.type] ?? e.type) : e.type);

function SendSheet({ initial, onClose }: { initial: { type: string; payload: string }; onClose: () => void }) {
  const [type, setType] = useState(initial.type);
  const [payload, setPayload] = useState(initial.payload);
  const [sending, setSending] = useState(false);
  const [answer, setAnswer] = useState<{ text: string; failed: boolean } | null>(null);
  const check = checkFrame(type, payload);
  const send = async () => {
    if (!check.ok) return;
    setSending(true);
    try {
      const reply = await sendRealtime(check.type, check.payload);
      setAnswer({ text: reply === undefined || reply === null ? "(no payload)" : JSON.stringify(reply, null, 2), failed: false });
    } catch (error) {
      setAnswer({ text: errorText(error), failed: true });
    } finally {
      setSending(false);
    }
  };
  return (
    <Sheet open onOpenChange={(open) => !open && onClose()} title="Send command" description="Send any command on the app's socket">
      <Stack gap={3}>
        <TextField label="Type" placeholder="message.send" value={type} onChange={(e) => setType(e.target.value)} />
        <Field label="Payload (JSON, optional)" error={!check.ok ? check.payloadError : undefined}>
          <TextArea value={payload} rows={6} className="in-mono" onChange={(e) => setPayload(e.target.value)} />
        </Field>
        <Button iconStart={<Send size={16} />} loading={sending} disabled={!check.ok} onClick={() => void send()}>
          Send
        </Button>
        {answer && (
          <section className="in-block" aria-label="Reply">
            {answer.failed && <Badge tone="danger">Error</Badge>}
            <pre className="in-pre" data-testid="explorer-reply">
              {answer.text}
            </pre>
          </section>
        )}
      </Stack>
    </Sheet>
  );
}

function FrameSheet({ entry, frames, onClose, onResend }: { entry: RealtimeLogEntry; frames: RealtimeLogEntry[]; onClose: () => void; onResend: () => void }) {
  const related = relatedFrame(frames, entry);
  const gap = related ? related.timestamp - entry.timestamp : 0;
  return (
    <Sheet open onOpenChange={(open) => !open && onClose()} title={typeOf(entry)}>
      <Stack gap={3}>
        <p className="in-muted">
          {clockTime(entry.timestamp)}
          {entry.ref ? ` · ref ${entry.ref}` : ""}
        </p>
        <section className="in-block">
          <h3 className="in-block-title">{entry.direction === "status" ? "Details" : "Frame"}</h3>
          <pre className="in-pre">{pretty(entry.data)}</pre>
        </section>
        {related && (
          <section className="in-block">
            <h3 className="in-block-title">{`${related.direction === "in" ? "Reply" : "Request"} · ${Math.abs(gap)} ms ${gap >= 0 ? "later" : "earlier"}`}</h3>
            <pre className="in-pre">{pretty(related.data)}</pre>
          </section>
        )}
        <div className="in-row">
          <Button variant="secondary" iconStart={<Copy size={16} />} onClick={() => void copy(JSON.stringify(entry, null, 2))}>
            Copy all
          </Button>
          {entry.direction === "out" && (
            <Button variant="secondary" onClick={onResend}>
              Edit &amp; resend
            </Button>
          )}
        </div>
      </Stack>
    </Sheet>
  );
}

// "/settings/ws-explorer": every realtime frame, live.
export default function WsExplorerScreen() {
  const navigate = useNavigate();
  const frames = useFrames();
  const word = useWord();
  const [filter, setFilter] = useState<FrameFilter>("all");
  const [search, setSearch] = useState("");
  const [open, setOpen] = useState<RealtimeLogEntry | null>(null);
  const [draft, setDraft] = useState<{ type: string; payload: string } | null>(null);
  const [clearing, setClearing] = useState(false);
  const list = useMemo(() => filterFrames(frames, filter, search), [frames, filter, search]);
  const count = (f: FrameFilter) => filterFrames(frames, f, "").length;

  const exportTrace = async () => {
    try {
      const saved = await saveToDownloads(traceFileName("qarvo-ws-trace-", new Date()), JSON.stringify(frames, null, 2));
      showToast(`Saved to ${saved}`, "success");
    } catch (error) {
      showToast(errorText(error, "Export failed"), "error");
    }
  };
  const resend = (e: RealtimeLogEntry) => {
    let payload: string;
    try {
      const frame = JSON.parse(e.data) as { data?: unknown };
      payload = frame.data === undefined ? "" : JSON.stringify(frame.data, null, 2);
    } catch {
      payload = "";
    }
    setOpen(null);
    setDraft({ type: e.type, payload });
  };

  return (
    <Screen
      title="WebSocket Explorer"
      data-screen="/settings/ws-explorer"
      width="full"
      onBack={() => void navigate("/settings/developer")}
      toolbar={<p className="in-muted">Every realtime frame the app sends and receives, live. Tap one for details, or send your own.</p>}
      actions={
        <>
          <Button iconStart={<Send size={16} />} onClick={() => setDraft({ type: "", payload: "" })}>
            Send command
          </Button>
          <Button variant="secondary" iconStart={<Download size={16} />} disabled={frames.length === 0} onClick={() => void exportTrace()}>
            Export as JSON
          </Button>
          <Button variant="ghost" iconStart={<Trash2 size={16} />} disabled={frames.length === 0} onClick={() => setClearing(true)}>
            Clear all
          </Button>
        </>
      }
    >
      <Stack gap={3}>
        <div className="in-row">
          <span>Realtime socket</span>
          <Badge tone={word === "connected" ? "success" : word === "reconnecting" ? "warning" : "neutral"}>
            {word === "connected" ? "Connected" : word === "reconnecting" ? "Reconnecting…" : "Not connected"}
          </Badge>
        </div>
        <div className="in-filters">
          <Tabs value={filter} onValueChange={(v) => setFilter(v as FrameFilter)}>
            <TabList aria-label="Filter">
              <Tab filter value="all">{`All · ${frames.length}`}</Tab>
              <Tab filter value="in">{`In · ${count("in")}`}</Tab>
              <Tab filter value="out">{`Out · ${count("out")}`}</Tab>
              <Tab filter value="errors">{`Errors · ${count("errors")}`}</Tab>
            </TabList>
          </Tabs>
          <TextField type="search" label="Search frames" iconStart={<Search size={16} />} value={search} onChange={(e) => setSearch(e.target.value)} />
        </div>
        {frames.length === 0 ? (
          <EmptyState title="No frames yet" description="Use the app as usual; realtime events and commands show up here as they happen." />
        ) : list.length === 0 ? (
          <EmptyState title="Nothing matches" description="Try another search or filter." />
        ) : (
          <ul className="in-list" aria-label="Frames">
            {list.map((e) => (
              <li key={e.id}>
                <button type="button" className="in-entry" onClick={() => setOpen(e)}>
                  {e.direction === "in" ? (
                    <ArrowDownLeft size={16} aria-label="In" />
                  ) : e.direction === "out" ? (
                    <ArrowUpRight size={16} aria-label="Out" />
                  ) : (
                    <Info size={16} aria-label="Status" />
                  )}
                  <span className="in-path">
                    <span className="in-path-text">{typeOf(e)}</span>
                    <span className="in-muted in-small">
                      {clockTime(e.timestamp)}
                      {e.ref ? ` · ref ${e.ref}` : ""}
                    </span>
                  </span>
                  {e.status !== undefined && <Badge tone={isFrameError(e) ? "danger" : "success"}>{e.status}</Badge>}
                </button>
              </li>
            ))}
          </ul>
        )}
      </Stack>
      {open && <FrameSheet entry={open} frames={frames} onClose={() => setOpen(null)} onResend={() => resend(open)} />}
      {draft && <SendSheet initial={draft} onClose={() => setDraft(null)} />}
      <ConfirmDialog
        open={clearing}
        onOpenChange={setClearing}
        title="Clear all"
        description="Remove every logged frame?"
        confirmLabel="Clear all"
        cancelLabel="Cancel"
        danger
        onConfirm={() => clearedAt.set(Number(realtimeLog()[0]?.id ?? 0))}
      />
    </Screen>
  );
}
