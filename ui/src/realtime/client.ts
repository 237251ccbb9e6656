import { callNative, shell, type Call } from "../bridge/shell";
import { ApiProblem } from "../net/errors";
import { api } from "../net/service";
import { collectExplicitHashes } from "../net/explicitMedia";
import { logFrame, logStatus, setRealtimeWord } from "./log";

// The page's side of the service's websocket. The native side owns the socket; the
// page hears it as "api-ws://event" and writes through `ws_send`.

export const realtimeEvent = "api-ws://event";
export const commandLimitMs = 10_000;
// How long a socket that left a command unanswered may stay silent before it is replaced.
export const silentGraceMs = 15_000;
const pendingSendLimitMs = 60_000;

export type RealtimeStatus = "connecting" | "connected" | "reconnecting" | "error" | "disconnected";

export interface InboundFrame {
  type?: string;
  ref?: string;
  status?: number;
  id?: string;
  seq?: number;
  data?: unknown;
}

export interface RealtimeBridge {
  invoke: Call;
  listen(event: string, handler: (payload: unknown) => void): Promise<() => void>;
}

export interface RealtimeOptions {
  getOwnProfileId?: () => string | null | undefined;
  // The stored participants of a conversation, for matching a direct send's echo.
  participantsOf?: (conversationId: string) => readonly string[] | undefined;
  onStatusChange?: (status: RealtimeStatus) => void;
  onReconnect?: () => void;
  onEventsDropped?: (skipped: number) => void;
  onEvent?: (frame: InboundFrame) => void;
  onParseError?: (raw: string, error: unknown) => void;
  bridge?: RealtimeBridge;
}

interface PendingCommand {
  resolve(data: unknown): void;
  reject(error: unknown): void;
  timer: ReturnType<typeof setTimeout>;
}

interface PendingSend {
  ref: string;
  targetId: string;
  group: boolean;
  type: unknown;
  sentAt: number;
}

export const shellBridge: RealtimeBridge = {
  invoke: callNative,
  async listen(event, handler) {
    const bridge = shell();
    if (!bridge) throw { kind: "NotInitialized" };
    const stop = await bridge.listen(event, (e) => handler(e.payload));
    return () => void stop().catch(() => {});
  },
};

export function makeRef(now = Date.now()): string {
  let suffix = "";
  while (suffix.length < 7) suffix += Math.random().toString(36).slice(2);
  return `${now}-${suffix.slice(0, 7)}`;
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

export class RealtimeClient {
  private stopped = true;
  private generation = 0;
  private stateVersion = 0;
  private connected = false;
  // Set while an unanswered command has the socket under suspicion (see `unanswered`).
  private silentTimer: ReturnType<typeof setTimeout> | undefined;
  private hasConnected = false;
  private unlisten: (() => void) | null = null;
  private readonly pendingCommands = new Map<string, PendingCommand>();
  private pendingSends: PendingSend[] = [];
  private readonly bridge: RealtimeBridge;

  constructor(private readonly options: RealtimeOptions = {}) {
    this.bridge = options.bridge ?? shellBridge;
  }

  isConnected(): boolean {
    return !this.stopped && this.connected;
  }

  start(): void {
    if (!this.stopped) return;
    this.stopped = false;
    const generation = ++this.generation;
    this.options.onStatusChange?.("connecting");
    void this.bootstrap(generation);
  }

  private async bootstrap(generation: number): Promise<void> {
    try {
      const unlisten = await this.bridge.listen(realtimeEvent, (payload) => {
        if (generation === this.generation) this.handle(payload);
      });
      if (generation !== this.generation) {
        unlisten();
        return;
      }
      this.unlisten = unlisten;
      await this.bridge.invoke("ws_connect");
      const version = this.stateVersion;
      const status = await this.bridge.invoke("ws_status");
      // An "open" sent before the subscription existed; a close since then wins.
      if (generation === this.generation && version === this.stateVersion && status === true) this.markConnected();
    } catch (error) {
      console.warn("[chat-ws] bootstrap failed", error);
      if (generation === this.generation) this.options.onStatusChange?.("error");
    }
  }

  stop({ suppressStatus = false }: { suppressStatus?: boolean } = {}): void {
    this.stopped = true;
    this.generation += 1;
    this.unlisten?.();
    this.unlisten = null;
    this.connected = false;
    this.hasConnected = false;
    this.failPending("WebSocket stopped");
    setRealtimeWord("disconnected");
    if (!suppressStatus) this.options.onStatusChange?.("disconnected");
  }

  private failPending(message: string): void {
    const pending = [...this.pendingCommands.values()];
    this.pendingCommands.clear();
    this.pendingSends = [];
    for (const p of pending) {
      clearTimeout(p.timer);
      p.reject(new Error(message));
    }
  }

  private markConnected(): void {
    if (this.connected) return;
    this.connected = true;
    setRealtimeWord("connected");
    this.options.onStatusChange?.("connected");
    if (this.hasConnected) this.options.onReconnect?.();
    this.hasConnected = true;
  }

  // A command the service left unanswered for the whole limit says the socket may carry
  // nothing: it is not shown as connected any more. A frame that arrives after all shows it
  // carries traffic again; a socket that stays silent through the grace is replaced. The
  // grace matters: the send that timed out goes over REST at this very moment, and a fresh
  // socket rebuilds the HTTP client under it.
  private unanswered(): void {
    if (this.stopped || !this.connected) return;
    console.warn("[chat-ws] a command went unanswered; not shown as connected until the socket speaks");
    this.stateVersion += 1;
    this.connected = false;
    setRealtimeWord("reconnecting");
    this.options.onStatusChange?.("reconnecting");
    clearTimeout(this.silentTimer);
    const generation = this.generation;
    this.silentTimer = setTimeout(() => {
      this.silentTimer = undefined;
      if (this.stopped || this.connected || generation !== this.generation) return;
      console.warn("[chat-ws] the socket stayed silent, reconnecting");
      void this.bridge.invoke("ws_reconnect").catch((error: unknown) => console.warn("[chat-ws] ws_reconnect failed", error));
    }, silentGraceMs);
  }

  private handle(payload: unknown): void {
    if (!isRecord(payload) || typeof payload.kind !== "string") return;
    const event = payload as { kind: string } & Record<string, unknown>;
    // A frame is logged where it is read, once.
    if (event.kind !== "message") logStatus(event);
    switch (event.kind) {
      case "open":
        clearTimeout(this.silentTimer);
        this.silentTimer = undefined;
        this.stateVersion += 1;
        this.markConnected();
        break;
      case "close":
        this.stateVersion += 1;
        this.connected = false;
        this.failPending("WebSocket closed");
        setRealtimeWord("reconnecting");
        this.options.onStatusChange?.("reconnecting");
        break;
      case "message":
        if (this.silentTimer !== undefined) {
          clearTimeout(this.silentTimer);
          this.silentTimer = undefined;
          this.stateVersion += 1;
          this.markConnected();
        }
        this.onMessage(String(event.data ?? ""));
        break;
      case "lagged": {
        const skipped = typeof event.skipped === "number" ? event.skipped : 0;
        console.warn(`[chat-ws] bridge dropped ${skipped} events`);
        this.options.onEventsDropped?.(skipped);
        break;
      }
      default:
        break;
    }
  }

  private onMessage(raw: string): void {
    let parsed: unknown;
    try {
      parsed = JSON.parse(raw);
    } catch (error) {
      logFrame("in", raw, null);
      this.unreadable(raw, error);
      return;
    }
    logFrame("in", raw, parsed === null ? null : isRecord(parsed) ? parsed : {});
    if (!isRecord(parsed)) {
      this.unreadable(raw, new Error("not an object"));
      return;
    }
    const frame = parsed as InboundFrame;
    collectExplicitHashes(frame.data);
    this.dispatch(frame);
  }

  private unreadable(raw: string, error: unknown): void {
    console.warn("[chat-ws:bridge:parse-error]", error);
    this.options.onParseError?.(raw, error);
  }

  private dispatch(frame: InboundFrame): void {
    const type = typeof frame.type === "string" ? frame.type : "(no type)";
    // No console line per frame: the frame explorer and the native log (written where the
    // frame is handed over) keep each one, and with DevTools attached a console line cost
    // the page about 2 ms a frame, on the way to a send's echo among others.
    if (typeof frame.ref === "string") {
      const ref = frame.ref;
      this.pendingSends = this.pendingSends.filter((s) => s.ref !== ref);
      const pending = this.pendingCommands.get(ref);
      if (pending) {
        clearTimeout(pending.timer);
        this.pendingCommands.delete(ref);
        const status = typeof frame.status === "number" ? frame.status : 0;
        if (status >= 400) {
          const data = isRecord(frame.data) ? frame.data : {};
          const title = typeof data.title === "string" ? data.title : `WS command failed with status ${status}`;
          pending.reject(new ApiProblem(title, status, data));
        } else {
          pending.resolve(frame.data);
        }
      }
      return;
    }
    if (type.endsWith(".result")) return;
    if (type === "message") this.settleEcho(frame);
    this.options.onEvent?.(frame);
  }

  // The service may answer a chat send with the message itself instead of a reply.
  private settleEcho(frame: InboundFrame): void {
    if (!isRecord(frame.data) || this.pendingSends.length === 0) return;
    const m = frame.data;
    const conversationId = String(m.conversationId ?? "");
    const senderId = m.senderId === undefined || m.senderId === null ? "" : String(m.senderId);
    const own = this.options.getOwnProfileId?.() ?? null;
    const index = this.pendingSends.findIndex((s) => {
      if (s.type !== m.type) return false;
      if (s.group) return conversationId === `group:${s.targetId}` && own !== null && senderId === String(own);
      if (senderId === s.targetId) return false;
      return (this.options.participantsOf?.(conversationId) ?? []).map(String).includes(s.targetId);
    });
    if (index < 0) return;
    const [send] = this.pendingSends.splice(index, 1);
    const pending = this.pendingCommands.get(send.ref);
    if (!pending) return;
    clearTimeout(pending.timer);
    this.pendingCommands.delete(send.ref);
    pending.resolve(frame.data);
  }

  send(type: string, data: unknown): Promise<unknown> {
    if (this.stopped || !this.connected) return Promise.reject(new Error("WebSocket not connected"));
    const ref = makeRef();
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        this.pendingCommands.delete(ref);
        this.pendingSends = this.pendingSends.filter((s) => s.ref !== ref);
        reject(new Error("WebSocket command timed out"));
        this.unanswered();
      }, commandLimitMs);
      this.pendingCommands.set(ref, { resolve, reject, timer });
      if (type === "message.send") {
        const now = Date.now();
        this.pendingSends = this.pendingSends.filter((s) => now - s.sentAt <= pendingSendLimitMs);
        const to = isRecord(data) && isRecord(data.to) ? data.to : {};
        const group = to.groupId !== undefined && to.groupId !== null;
        const target = group ? to.groupId : to.profileId;
        this.pendingSends.push({
          ref,
          targetId: target === undefined || target === null ? "" : String(target),
          group,
          type: isRecord(data) ? data.type : undefined,
          sentAt: now,
        });
      }
      const text = JSON.stringify({ type, ref, data });
      logFrame("out", text, { type, ref });
      this.bridge.invoke("ws_send", { payload: text }).catch((error: unknown) => {
        const pending = this.pendingCommands.get(ref);
        if (!pending) return;
        clearTimeout(pending.timer);
        this.pendingCommands.delete(ref);
        this.pendingSends = this.pendingSends.filter((s) => s.ref !== ref);
        reject(error);
      });
    });
  }
}

// The one client its owner made current, for senders outside the chat bridge.
let current: RealtimeClient | null = null;

export function setCurrentRealtimeClient(client: RealtimeClient | null): void {
  current = client;
}

export function currentRealtimeClient(): RealtimeClient | null {
  return current;
}

export function sendRealtime(type: string, data: unknown): Promise<unknown> {
  if (!current || !current.isConnected()) return Promise.reject(new Error("WebSocket not available"));
  return current.send(type, data);
}

const acknowledgedTypes = new Set(["message", "tap", "block.changed", "group.invited"]);

// Live frames of these types that carry an event id are acknowledged; replays from the
// event log are not, so the owner calls this for live frames only.
export function acknowledgeLiveFrame(frame: InboundFrame, call: typeof api = api): void {
  if (!acknowledgedTypes.has(frame.type ?? "") || typeof frame.id !== "string" || frame.id === "") return;
  void call("POST /me/events/{id}/ack", { params: { id: frame.id } }).catch(() => {});
}
