// @vitest-environment jsdom
import { encode } from "@msgpack/msgpack";
import { QueryClient } from "@tanstack/react-query";
import { act, Profiler } from "react";
import { createRoot, type Root } from "react-dom/client";
import i18next from "i18next";
import { initReactI18next } from "react-i18next";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { callMethod } from "../net/callMethod";
import { clearSuspectedOffline, connectivity, reportServerContact, setBrowserOnline } from "../net/connectivity";
import { ApiProblem } from "../net/errors";
import { probeStatus } from "../net/service";
import { setRealtimeWord } from "../realtime/log";
import { OfflineBanner } from "./OfflineBanner";
import { OutboxQueues, type ActionPayload, type MessagePayload } from "./outbox";
import { startOfflineProbe } from "./probe";
import { startReconnectHandler } from "./reconnect";
import { SavedAnswers, answerPrefix, buildKey } from "./savedAnswers";
import { memoryOfflineStore, memoryOutbox } from "./store";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const statusAnswer = (status: number) => encode({ status, body: new TextEncoder().encode("{}") });
const connectFailure = { kind: "Connect", message: "connection refused" };

let stops: (() => void)[] = [];
beforeAll(() => i18next.use(initReactI18next).init({ lng: "en-US", resources: {} }));
beforeEach(() => {
  vi.spyOn(console, "warn").mockImplementation(() => {});
  vi.spyOn(console, "info").mockImplementation(() => {});
  setBrowserOnline(true);
  clearSuspectedOffline();
  setRealtimeWord("disconnected");
});
afterEach(() => {
  stops.forEach((stop) => stop());
  stops = [];
});

describe("the banner and the probe", () => {
  let root: Root | undefined;
  afterEach(() => act(() => root?.unmount()));

  async function banner(): Promise<() => string | null> {
    document.body.innerHTML = '<div id="app"></div>';
    root = createRoot(document.getElementById("app")!);
    await act(async () => root!.render(<OfflineBanner />));
    return () => document.querySelector('[role="status"]')?.textContent ?? null;
  }

  it("shows after one failed call while the browser says online, and the next probe clears it", async () => {
    vi.useFakeTimers();
    const probe = vi.fn(() => probeStatus(async () => statusAnswer(200)));
    stops.push(startOfflineProbe(probe));
    const text = await banner();
    reportServerContact();
    await act(async () => vi.advanceTimersByTimeAsync(300_000));
    expect(probe).not.toHaveBeenCalled();
    expect(text()).toBeNull();

    await act(async () => {
      await callMethod("list_saved_accounts", undefined, () => Promise.reject(connectFailure)).catch(() => {});
      await vi.advanceTimersByTimeAsync(0);
    });
    expect(connectivity().browserOnline).toBe(true);
    expect(text()).toMatch(/^You're offline\. Last connected 5 min\. ago\.$/);
    expect(document.querySelector('[role="status"]')?.getAttribute("aria-live")).toBe("polite");

    await act(async () => vi.advanceTimersByTimeAsync(15_000));
    expect(probe).toHaveBeenCalledTimes(1);
    expect(text()).toBeNull();
  });

  it.each([
    ["an answer of any status", () => probeStatus(async () => statusAnswer(503)), false],
    ["a refusal that is no network failure", () => Promise.reject({ kind: "Http", message: "TLS" }), false],
    ["a network failure", () => Promise.reject(connectFailure), true],
  ])("after %s", async (_, probe, stillSuspected) => {
    vi.useFakeTimers();
    stops.push(startOfflineProbe(probe));
    await act(async () => {
      await callMethod("ws_status", undefined, () => Promise.reject(connectFailure)).catch(() => {});
    });
    await vi.advanceTimersByTimeAsync(15_000);
    expect(connectivity().suspectedOffline).toBe(stillSuspected);
  });

  it("follows the browser's own flag, probing at once when it comes back while a failure is suspected", async () => {
    vi.useFakeTimers();
    const probe = vi.fn(() => Promise.reject(connectFailure));
    stops.push(startOfflineProbe(probe));
    const text = await banner();
    await act(async () => {
      window.dispatchEvent(new Event("offline"));
      setBrowserOnline(false);
    });
    expect(text()).not.toBeNull();
    await act(async () => {
      await callMethod("ws_status", undefined, () => Promise.reject(connectFailure)).catch(() => {});
    });
    await vi.advanceTimersByTimeAsync(60_000);
    expect(probe).not.toHaveBeenCalled();
    await act(async () => {
      setBrowserOnline(true);
      window.dispatchEvent(new Event("online"));
    });
    expect(probe).toHaveBeenCalledTimes(1);
    expect(text()).not.toBeNull();
  });

  it("is not drawn again while online as the service is heard from, only once it is offline", async () => {
    let draws = 0;
    document.body.innerHTML = '<div id="app"></div>';
    root = createRoot(document.getElementById("app")!);
    await act(async () =>
      root!.render(
        <Profiler id="banner" onRender={() => (draws += 1)}>
          <OfflineBanner />
        </Profiler>,
      ),
    );
    const first = draws;
    // Each websocket frame reports contact.
    await act(async () => {
      for (let i = 1; i <= 3; i++) reportServerContact(Date.now() + i);
    });
    expect(draws).toBe(first);
    await act(async () => setBrowserOnline(false));
    expect(draws).toBeGreaterThan(first);
    expect(document.querySelector('[role="status"]')?.textContent).toMatch(/^You're offline\. Last connected/);
  });
});

describe("saved answers", () => {
  const fetchInto = (client: QueryClient, queryKey: unknown[], data: unknown, meta?: Record<string, unknown>) =>
    client.fetchQuery({ queryKey, queryFn: async () => data, meta });

  it("saves successful answers except large ones, opted-out ones and the data export", async () => {
    const store = memoryOfflineStore();
    const client = new QueryClient();
    stops.push(new SavedAnswers(client, store).persist());
    await fetchInto(client, ["my-settings"], { privacy: { incognito: true } });
    await fetchInto(client, ["big"], "x".repeat(600_000));
    await fetchInto(client, ["just-under"], "y".repeat(524_000));
    await fetchInto(client, ["data-export", "7"], { state: "ready", password: "p", downloadUrl: "https://d" });
    await fetchInto(client, ["private"], { a: 1 }, { persist: false });
    await vi.waitFor(() => expect(store.rows.size).toBe(2), { timeout: 10_000 });
    const saved = store.rows.get(answerPrefix + '["my-settings"]');
    expect(saved?.value).toMatchObject({ queryKey: ["my-settings"], data: { privacy: { incognito: true } } });
    expect(store.rows.has(answerPrefix + '["just-under"]')).toBe(true);
  });

  it("restores into the cache unless newer data is there, without saving the restored answers again", async () => {
    const store = memoryOfflineStore();
    await store.put(answerPrefix + "a", { queryKey: ["a"], data: { v: "saved" }, updatedAt: 1_000 });
    await store.put(answerPrefix + "b", { queryKey: ["b"], data: { v: "saved" }, updatedAt: 1_000 });
    await store.put(answerPrefix + "c", { queryKey: "not-a-list", data: 1, updatedAt: 1_000 });
    const client = new QueryClient();
    client.setQueryData(["b"], { v: "fresh" }, { updatedAt: 2_000 });
    const answers = new SavedAnswers(client, store);
    stops.push(answers.persist());
    const put = vi.spyOn(store, "put");
    expect(await answers.restore()).toEqual({ restored: 1, skipped: 2 });
    expect(client.getQueryData(["a"])).toEqual({ v: "saved" });
    expect(client.getQueryState(["a"])).toMatchObject({ dataUpdatedAt: 1_000, isInvalidated: true });
    expect(client.getQueryData(["b"])).toEqual({ v: "fresh" });
    expect(put).not.toHaveBeenCalled();
  });

  it("drops every saved answer written by another build, once", async () => {
    const store = memoryOfflineStore();
    for (const key of ["rq:x", "grid:nearby", "favorite-notes", "other"]) await store.put(key, 1);
    await store.put(buildKey, "old");
    const answers = new SavedAnswers(new QueryClient(), store);
    await answers.checkBuild("old");
    expect(store.rows.size).toBe(5);
    await answers.checkBuild("new");
    expect([...store.rows.keys()].sort()).toEqual([buildKey, "other"]);
    expect(await store.get(buildKey)).toBe("new");
  });
});

describe("the queues", () => {
  const message = (n: number): MessagePayload => ({ type: "text", to: { profileId: "9" }, body: { text: `m${n}` }, clientId: `c${n}` });

  function recordEvents(): string[] {
    const seen: string[] = [];
    const on = (name: string) => (e: Event) => {
      const d = (e as CustomEvent<{ localMessageId: string }>).detail;
      seen.push(`${name.replace("tz:outbox-", "")}:${d.localMessageId}`);
    };
    const sent = on("tz:outbox-sent");
    const failed = on("tz:outbox-failed");
    window.addEventListener("tz:outbox-sent", sent);
    window.addEventListener("tz:outbox-failed", failed);
    stops.push(() => {
      window.removeEventListener("tz:outbox-sent", sent);
      window.removeEventListener("tz:outbox-failed", failed);
    });
    return seen;
  }

  it.each([
    ["a refused middle message is reported failed and the rest are sent", new ApiProblem("No", 422, { code: "validation_failed" }), ["sent:l1", "failed:l2", "sent:l3"], ["m1", "m3"], []],
    ["a lost connection stops the run and keeps the rest", connectFailure, ["sent:l1"], ["m1"], ["l2", "l3"]],
  ])("oldest first: %s", async (_, middleFailure, events, delivered, kept) => {
    let t = 0;
    const outbox = memoryOutbox(() => ++t);
    const sentTexts: string[] = [];
    const queues = new OutboxQueues(outbox, {
      sendMessage: async (p) => {
        const text = (p.body as { text: string }).text;
        if (text === "m2") throw middleFailure;
        sentTexts.push(text);
        return { id: `s-${text}` };
      },
      sendAction: async () => undefined,
    });
    const seen = recordEvents();
    await outbox.saveMessage({ messageId: "l0-bad", conversationId: "c-9", payload: "not a message" });
    for (const n of [1, 2, 3]) await queues.queueMessage({ messageId: `l${n}`, conversationId: "c-9", payload: message(n) });
    await queues.flushMessages();
    expect(sentTexts).toEqual(delivered);
    expect(seen).toEqual(events);
    expect((await outbox.messages()).map((m) => m.messageId)).toEqual(kept);
  });

  it("keeps one action per profile and kind, the last one, and sends it", async () => {
    const sent: ActionPayload[] = [];
    const outbox = memoryOutbox();
    const queues = new OutboxQueues(outbox, { sendMessage: async () => ({}), sendAction: async (a) => void sent.push(a) });
    for (const favorite of [true, false, true]) await queues.queueAction({ kind: "favorite", profileId: "5", favorite });
    expect(await queues.queueAction({ kind: "tap", profileId: "5", tapType: 1 })).toEqual({ mutual: false });
    expect(await outbox.actions()).toHaveLength(2);
    await queues.flushActions();
    expect(sent).toEqual([
      { kind: "favorite", profileId: "5", favorite: true },
      { kind: "tap", profileId: "5", tapType: 1 },
    ]);
    expect(await outbox.actions()).toEqual([]);
  });

  it("runs one flush at a time", async () => {
    let release!: () => void;
    const gate = new Promise<void>((r) => (release = r));
    const sendMessage = vi.fn(async () => {
      await gate;
      return {};
    });
    const queues = new OutboxQueues(memoryOutbox(), { sendMessage, sendAction: async () => undefined });
    await queues.queueMessage({ messageId: "l1", conversationId: "c", payload: message(1) });
    const first = queues.flushMessages();
    expect(queues.flushMessages()).toBe(first);
    release();
    await first;
    expect(sendMessage).toHaveBeenCalledTimes(1);
  });
});

describe("the return of the connection", () => {
  it.each([
    ["sends once the socket is back", 1_000, 1_000],
    ["sends over HTTP after 6 s without the socket", null, 6_000],
  ])("%s", async (_, socketBackAt, flushedAt) => {
    vi.useFakeTimers();
    const steps: string[] = [];
    const started = Date.now();
    const queryClient = new QueryClient();
    queryClient.setQueryData(["my-settings"], {});
    const reconnected = vi.fn();
    window.addEventListener("tz:network-reconnected", reconnected);
    stops.push(() => window.removeEventListener("tz:network-reconnected", reconnected));
    stops.push(
      startReconnectHandler({
        queryClient,
        reconnectSocket: async () => void steps.push("ws_reconnect"),
        flush: async () => void steps.push(`flush@${Date.now() - started}`),
      }),
    );
    setBrowserOnline(false);
    expect(steps).toEqual([]);
    reportServerContact();
    setBrowserOnline(true);
    if (socketBackAt !== null) setTimeout(() => setRealtimeWord("connected"), socketBackAt);
    await vi.advanceTimersByTimeAsync(7_000);
    expect(steps).toEqual(["ws_reconnect", `flush@${flushedAt}`]);
    expect(queryClient.getQueryState(["my-settings"])?.isInvalidated).toBe(true);
    expect(reconnected).toHaveBeenCalledTimes(1);
  });
});
