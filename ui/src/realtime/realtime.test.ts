// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ApiProblem } from "../net/errors";
import { AppLifecycle } from "./lifecycle";
import { RealtimeClient, acknowledgeLiveFrame, silentGraceMs, sendRealtime, setCurrentRealtimeClient, type RealtimeBridge, type RealtimeOptions } from "./client";
import { realtimeLog, realtimeWord } from "./log";

// The websocket client against a scripted native side, on fake timers.

interface FakeNative extends RealtimeBridge {
  emit(payload: unknown): void;
  sent(): { type: string; ref: string; data: unknown }[];
  status: boolean;
  listening: number;
}

function fakeNative(overrides: Partial<Record<string, (args: unknown) => unknown>> = {}): FakeNative {
  const handlers = new Set<(p: unknown) => void>();
  const frames: { type: string; ref: string; data: unknown }[] = [];
  const native: FakeNative = {
    status: false,
    listening: 0,
    emit: (payload) => [...handlers].forEach((h) => h(payload)),
    sent: () => frames,
    async invoke(cmd, args) {
      const override = overrides[cmd];
      if (override) return override(args);
      if (cmd === "ws_status") return native.status;
      if (cmd === "ws_send") frames.push(JSON.parse((args as { payload: string }).payload));
      return null;
    },
    async listen(_event, handler) {
      handlers.add(handler);
      native.listening += 1;
      return () => {
        handlers.delete(handler);
        native.listening -= 1;
      };
    },
  };
  return native;
}

const frame = (f: unknown) => ({ kind: "message", data: JSON.stringify(f) });

async function started(options: Omit<RealtimeOptions, "bridge"> = {}, native = fakeNative()) {
  const statuses: string[] = [];
  const client = new RealtimeClient({ ...options, bridge: native, onStatusChange: (s) => statuses.push(s) });
  client.start();
  await vi.advanceTimersByTimeAsync(0);
  return { client, native, statuses };
}

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => setCurrentRealtimeClient(null));

describe("RealtimeClient connection", () => {
  it("takes an open sent before it subscribed from ws_status, and calls onReconnect only for later connections", async () => {
    const native = fakeNative();
    native.status = true;
    const onReconnect = vi.fn();
    const { client, statuses } = await started({ onReconnect }, native);
    expect(client.isConnected()).toBe(true);
    expect(onReconnect).not.toHaveBeenCalled();
    native.emit({ kind: "open" });
    native.emit({ kind: "close", code: 1006, reason: "gone" });
    expect(realtimeWord()).toBe("reconnecting");
    native.emit({ kind: "open" });
    expect(statuses).toEqual(["connecting", "connected", "reconnecting", "connected"]);
    expect(onReconnect).toHaveBeenCalledTimes(1);
  });

  it("does not trust ws_status when a close arrived while it was asked", async () => {
    const native = fakeNative({
      ws_status: () => {
        native.emit({ kind: "close", code: 1006, reason: "" });
        return true;
      },
    });
    const { client, statuses } = await started({}, native);
    expect(client.isConnected()).toBe(false);
    expect(statuses).toEqual(["connecting", "reconnecting"]);
  });

  it("reports an error when the start fails, and connects on a later open", async () => {
    const native = fakeNative({
      ws_connect: () => {
        throw { kind: "NotSignedIn" };
      },
    });
    vi.spyOn(console, "warn").mockImplementation(() => {});
    const { client, statuses } = await started({}, native);
    expect(statuses).toEqual(["connecting", "error"]);
    native.emit({ kind: "open" });
    expect(client.isConnected()).toBe(true);
  });

  it("ignores the old subscription's events after a stop and a new start", async () => {
    const onEvent = vi.fn();
    const { client, native, statuses } = await started({ onEvent });
    client.stop({ suppressStatus: true });
    expect(native.listening).toBe(0);
    client.start();
    await vi.advanceTimersByTimeAsync(0);
    native.emit(frame({ type: "tap", data: {} }));
    expect(onEvent).toHaveBeenCalledTimes(1);
    expect(statuses).toEqual(["connecting", "connecting"]);
  });

  it("passes lagged counts and unparsable frames to the owner and logs every payload", async () => {
    const onEventsDropped = vi.fn();
    const onParseError = vi.fn();
    vi.spyOn(console, "warn").mockImplementation(() => {});
    const { native } = await started({ onEventsDropped, onParseError });
    native.emit({ kind: "lagged", skipped: 12 });
    native.emit({ kind: "message", data: "{not json" });
    native.emit({ kind: "message", data: "null" });
    native.emit({ kind: "message", data: "[1]" });
    native.emit(frame({ type: "message.send", ref: "r1", status: 422, data: {} }));
    native.emit({ kind: "error", message: "boom" });
    expect(onEventsDropped).toHaveBeenCalledWith(12);
    expect(onParseError.mock.calls.map(([raw]) => raw)).toEqual(["{not json", "null", "[1]"]);
    expect(realtimeLog().slice(0, 6).map((e) => [e.direction, e.type, e.ref, e.status, e.data])).toEqual([
      ["status", "error", undefined, undefined, expect.stringContaining("boom")],
      ["in", "message.send", "r1", 422, '{"type":"message.send","ref":"r1","status":422,"data":{}}'],
      ["in", "(no type)", undefined, undefined, "[1]"],
      ["in", "(unparsed)", undefined, undefined, "null"],
      ["in", "(unparsed)", undefined, undefined, "{not json"],
      ["status", "lagged", undefined, undefined, expect.stringContaining("12")],
    ]);
  });
});

describe("RealtimeClient commands", () => {
  async function connected(options: Omit<RealtimeOptions, "bridge"> = {}, native = fakeNative()) {
    const ready = await started(options, native);
    native.emit({ kind: "open" });
    return ready;
  }

  it.each([
    ["a reply resolves with its data", { status: 200, data: { ok: 1 } }, { ok: 1 }, null],
    ["a status of 409 fails with an ApiProblem titled from the data", { status: 409, data: { code: "conflict", title: "Taken" } }, null, [409, "conflict", "Taken"]],
    ["a status of 500 without data has a made-up title", { status: 500 }, null, [500, "unknown", "WS command failed with status 500"]],
  ])("%s", async (_, reply, value, problem) => {
    const { client, native } = await connected();
    const sending = client.send("profile.ping", { x: 1 }).then(
      (v) => ({ v }),
      (e: unknown) => ({ e }),
    );
    await vi.advanceTimersByTimeAsync(0);
    const [out] = native.sent();
    expect(out).toMatchObject({ type: "profile.ping", data: { x: 1 } });
    expect(out.ref).toMatch(/^\d+-[0-9a-z]{7}$/);
    native.emit(frame({ type: "profile.ping.result", ref: out.ref, ...reply }));
    const result = await sending;
    if (problem) {
      const e = (result as { e: ApiProblem }).e;
      expect(e).toBeInstanceOf(ApiProblem);
      expect([e.status, e.code, e.message]).toEqual(problem);
    } else {
      expect(result).toEqual({ v: value });
    }
  });

  it("times a command out after 10 s, and a close fails it at once", async () => {
    const { client, native } = await connected();
    const late = client.send("a", {}).catch((e: Error) => e.message);
    await vi.advanceTimersByTimeAsync(9_999);
    const closed = client.send("b", {}).catch((e: Error) => e.message);
    await vi.advanceTimersByTimeAsync(1);
    expect(await late).toBe("WebSocket command timed out");
    native.emit({ kind: "close", code: 1001, reason: "" });
    expect(await closed).toBe("WebSocket closed");
    await expect(client.send("c", {})).rejects.toThrow("WebSocket not connected");
  });

  it("stops calling an unanswering socket connected; a frame brings it back, a silent one is replaced", async () => {
    const reconnects: unknown[] = [];
    const native = fakeNative({ ws_reconnect: (a) => reconnects.push(a) });
    const { client, statuses } = await connected({}, native);
    expect(statuses.at(-1)).toBe("connected");
    const late = client.send("message.send", { to: { profileId: "2" } }).catch((e: Error) => e.message);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(await late).toBe("WebSocket command timed out");
    expect([statuses.at(-1), realtimeWord(), client.isConnected(), reconnects.length]).toEqual(["reconnecting", "reconnecting", false, 0]);
    // The socket speaks after all: it carries traffic, and nothing replaces it.
    native.emit({ kind: "message", data: JSON.stringify({ type: "typing", data: {} }) });
    expect([statuses.at(-1), client.isConnected()]).toEqual(["connected", true]);
    await vi.advanceTimersByTimeAsync(silentGraceMs);
    expect(reconnects).toHaveLength(0);

    // Silent through the grace: a fresh socket is asked for, and its open is connected.
    const again = client.send("message.send", { to: { profileId: "2" } }).catch((e: Error) => e.message);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(await again).toBe("WebSocket command timed out");
    await vi.advanceTimersByTimeAsync(silentGraceMs);
    expect([statuses.at(-1), client.isConnected(), reconnects.length]).toEqual(["reconnecting", false, 1]);
    native.emit({ kind: "open" });
    expect([statuses.at(-1), client.isConnected()]).toEqual(["connected", true]);
  });

  it("fails pending commands when stopped and when ws_send refuses", async () => {
    const native = fakeNative({
      ws_send: (args) => {
        if ((args as { payload: string }).payload.includes('"refuse"')) throw { kind: "Http", message: "no capacity" };
        return null;
      },
    });
    const { client } = await connected({}, native);
    await expect(client.send("refuse", {})).rejects.toEqual({ kind: "Http", message: "no capacity" });
    const waiting = client.send("wait", {}).catch((e: Error) => e.message);
    client.stop();
    expect(await waiting).toBe("WebSocket stopped");
  });

  it("settles a chat send by its echoed message and drops the later reply", async () => {
    const onEvent = vi.fn();
    const { client, native } = await connected({
      onEvent,
      getOwnProfileId: () => "1",
      participantsOf: (id) => (id === "c-9" ? ["1", "9"] : undefined),
    });
    const group = client.send("message.send", { to: { groupId: 44 }, type: "text", body: "hi all" });
    const direct = client.send("message.send", { to: { profileId: 9 }, type: "text", body: "hi" });
    await vi.advanceTimersByTimeAsync(0);
    const [groupOut, directOut] = native.sent();
    const echo = { id: "m2", conversationId: "c-9", senderId: "1", type: "text", body: "hi" };
    // Not an echo: another type, and the target's own message.
    native.emit(frame({ type: "message", data: { ...echo, type: "image" } }));
    native.emit(frame({ type: "message", data: { ...echo, senderId: "9" } }));
    native.emit(frame({ type: "message", data: echo }));
    native.emit(frame({ type: "message", data: { id: "m1", conversationId: "group:44", senderId: "1", type: "text" } }));
    await expect(direct).resolves.toEqual(echo);
    await expect(group).resolves.toMatchObject({ id: "m1" });
    native.emit(frame({ type: "message.send.result", ref: directOut.ref, status: 200, data: {} }));
    native.emit(frame({ type: "message.send.result", data: {} }));
    expect(groupOut.ref).not.toBe(directOut.ref);
    expect(onEvent.mock.calls.map(([f]) => f.type)).toEqual(["message", "message", "message", "message"]);
  });

  it("sends through the current client only while it is connected", async () => {
    await expect(sendRealtime("x", {})).rejects.toThrow("WebSocket not available");
    const { client, native } = await connected();
    setCurrentRealtimeClient(client);
    const sending = sendRealtime("x", {});
    await vi.advanceTimersByTimeAsync(0);
    native.emit(frame({ type: "x.result", ref: native.sent()[0].ref, status: 200, data: 5 }));
    await expect(sending).resolves.toBe(5);
    native.emit({ kind: "close", code: 1000, reason: "" });
    await expect(sendRealtime("x", {})).rejects.toThrow("WebSocket not available");
  });
});

describe("acknowledging live frames", () => {
  it.each([
    [{ type: "message", id: "e1" }, "e1"],
    [{ type: "tap", id: "e2" }, "e2"],
    [{ type: "block.changed", id: "e3" }, "e3"],
    [{ type: "group.invited", id: "e4" }, "e4"],
    [{ type: "view", id: "e5" }, null],
    [{ type: "message", id: 7 }, null],
    [{ type: "message" }, null],
  ])("%j", async (f, acked) => {
    const call = vi.fn(async () => undefined);
    acknowledgeLiveFrame(f as never, call as never);
    expect(call.mock.calls).toEqual(acked ? [["POST /me/events/{id}/ack", { params: { id: acked } }]] : []);
  });
});

describe("AppLifecycle", () => {
  function visibility(state: "visible" | "hidden") {
    Object.defineProperty(document, "visibilityState", { value: state, configurable: true });
    document.dispatchEvent(new Event("visibilitychange"));
  }

  it("reports the app active, and reconnects after long backgrounding, network return and sleep, at most once per 5 s", async () => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    const call = vi.fn<(cmd: string, args?: unknown) => Promise<null>>(async () => null);
    const reconnects = () => call.mock.calls.filter(([cmd]) => cmd === "ws_reconnect").length;
    visibility("visible");
    const lifecycle = new AppLifecycle(call);
    lifecycle.start();
    expect(call).toHaveBeenCalledWith("set_app_active", { active: true });

    visibility("hidden");
    vi.advanceTimersByTime(299_000);
    visibility("visible");
    expect(reconnects()).toBe(0);

    visibility("hidden");
    vi.advanceTimersByTime(360_000);
    visibility("visible");
    window.dispatchEvent(new Event("online"));
    expect(reconnects()).toBe(1);
    vi.advanceTimersByTime(5_000);
    window.dispatchEvent(new Event("online"));
    expect(reconnects()).toBe(2);

    // A tick 80 s late: the clock jumped while the timers slept.
    vi.setSystemTime(Date.now() + 80_000);
    vi.advanceTimersByTime(15_000);
    expect(reconnects()).toBe(3);
    vi.advanceTimersByTime(60_000);
    expect(reconnects()).toBe(3);

    lifecycle.stop();
    window.dispatchEvent(new Event("online"));
    expect(reconnects()).toBe(3);
  });
});
