import type { QueryClient } from "@tanstack/react-query";
import { invoke } from "../bridge/shell";
import { isOffline, subscribeConnectivity } from "../net/connectivity";
import { realtimeWord, subscribeRealtimeLog } from "../realtime/log";

// The return of the connection: the socket is asked back first so queued messages
// can go over it, then the queues are sent and everything on screen fetched again.

export const socketWaitMs = 6_000;

export interface ReconnectDeps {
  queryClient: QueryClient;
  flush(): Promise<void>;
  reconnectSocket?: () => Promise<unknown>;
}

function socketBack(limitMs: number): Promise<boolean> {
  if (realtimeWord() === "connected") return Promise.resolve(true);
  return new Promise((resolve) => {
    const stop = subscribeRealtimeLog(() => {
      if (realtimeWord() !== "connected") return;
      finish(true);
    });
    const timer = setTimeout(() => finish(false), limitMs);
    function finish(back: boolean) {
      clearTimeout(timer);
      stop();
      resolve(back);
    }
  });
}

export async function afterReconnect(deps: ReconnectDeps): Promise<void> {
  const reconnect = deps.reconnectSocket ?? (() => invoke("ws_reconnect"));
  void reconnect().catch((error: unknown) => console.warn("[reconnect] ws_reconnect failed", error));
  if (!(await socketBack(socketWaitMs))) console.warn("[reconnect] realtime socket not back yet, sending over HTTP");
  try {
    await deps.flush();
  } catch (error) {
    console.warn("[reconnect] outbox flush failed", error);
  }
  void deps.queryClient.invalidateQueries();
  window.dispatchEvent(new Event("tz:network-reconnected"));
}

// Runs `afterReconnect` on every change from offline to online.
export function startReconnectHandler(deps: ReconnectDeps): () => void {
  let offline = isOffline();
  return subscribeConnectivity(() => {
    const now = isOffline();
    const cameBack = offline && !now;
    offline = now;
    if (cameBack) void afterReconnect(deps);
  });
}
