import { ArrowDownLeft, ArrowUpRight, Copy, Info } from "lucide-react";
import { Send } from "../../kit/icons";
import { useMemo, useState, useSyncExternalStore } from "react";
import { Badge, Button, Field, Sheet, Stack, Tab, TabList, Tabs, TextArea, TextField } from "../../kit";
import { errorText } from "../../net/errors";
import { redactBodyText } from "../../net/redact";
import { sendRealtime } from "../../realtime/client";
import { realtimeLog, realtimeWord, subscribeRealtimeLog, type RealtimeLogEntry } from "../../realtime/log";
import { createStore, useStore } from "../../lib/store";
import { checkFrame, clockTime, filterFrames, isFrameError, pretty, relatedFrame, statusLabels, type FrameFilter } from "./inspector";
import { copy, TraceScreen } from "./TraceScreen";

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
  const frames = useFrames();
  const word = useWord();
  const [filter, setFilter] = useState<FrameFilter>("all");
  const [search, setSearch] = useState("");
  const [open, setOpen] = useState<RealtimeLogEntry | null>(null);
  const [draft, setDraft] = useState<{ type: string; payload: string } | null>(null);
  const list = useMemo(() => filterFrames(frames, filter, search), [frames, filter, search]);
  const count = (f: FrameFilter) => filterFrames(frames, f, "").length;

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
    <TraceScreen
      title="WebSocket Explorer"
      screen="/settings/ws-explorer"
      intro="Every realtime frame the app sends and receives, live. Tap one for details, or send your own."
      compose={
        <Button iconStart={<Send size={16} />} onClick={() => setDraft({ type: "", payload: "" })}>
          Send command
        </Button>
      }
      count={frames.length}
      exportPrefix="qarvo-ws-trace-"
      exported={() => frames}
      clearQuestion="Remove every logged frame?"
      onClear={() => clearedAt.set(Number(realtimeLog()[0]?.id ?? 0))}
      status={
        <div className="in-row">
          <span>Realtime socket</span>
          <Badge tone={word === "connected" ? "success" : word === "reconnecting" ? "warning" : "neutral"}>
            {word === "connected" ? "Connected" : word === "reconnecting" ? "Reconnecting…" : "Not connected"}
          </Badge>
        </div>
      }
      filters={
        <Tabs value={filter} onValueChange={(v) => setFilter(v as FrameFilter)}>
          <TabList aria-label="Filter">
            <Tab filter value="all">{`All · ${frames.length}`}</Tab>
            <Tab filter value="in">{`In · ${count("in")}`}</Tab>
            <Tab filter value="out">{`Out · ${count("out")}`}</Tab>
            <Tab filter value="errors">{`Errors · ${count("errors")}`}</Tab>
          </TabList>
        </Tabs>
      }
      searchLabel="Search frames"
      search={search}
      onSearch={setSearch}
      empty={{ title: "No frames yet", description: "Use the app as usual; realtime events and commands show up here as they happen." }}
      shown={list.length}
      listLabel="Frames"
      sheets={
        <>
          {open && <FrameSheet entry={open} frames={frames} onClose={() => setOpen(null)} onResend={() => resend(open)} />}
          {draft && <SendSheet initial={draft} onClose={() => setDraft(null)} />}
        </>
      }
    >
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
    </TraceScreen>
  );
}
