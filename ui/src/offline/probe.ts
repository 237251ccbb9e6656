import { onlineManager } from "@tanstack/react-query";
import { isNetworkFailure } from "../bridge/errors";
import { clearSuspectedOffline, connectivity, isOffline, subscribeConnectivity } from "../net/connectivity";
import { probeStatus } from "../net/service";

// While a call failed for want of a network but the browser says it is online, the
// service's "/status" is asked every 15 s until it answers.

export const probeIntervalMs = 15_000;

export function startOfflineProbe(probe: () => Promise<unknown> = () => probeStatus()): () => void {
  let timer: ReturnType<typeof setInterval> | undefined;
  let running: Promise<void> | null = null;

  const once = (): Promise<void> => {
    running ??= probe()
      .then(
        () => undefined,
        (error: unknown) => {
          if (!isNetworkFailure(error)) clearSuspectedOffline();
        },
      )
      .finally(() => {
        running = null;
      });
    return running;
  };

  const update = () => {
    const { suspectedOffline, browserOnline } = connectivity();
    const wanted = suspectedOffline && browserOnline;
    if (wanted && timer === undefined) timer = setInterval(() => void once(), probeIntervalMs);
    if (!wanted && timer !== undefined) {
      clearInterval(timer);
      timer = undefined;
    }
  };
  const onOnline = () => {
    if (connectivity().suspectedOffline) void once();
  };

  const stopWatching = subscribeConnectivity(update);
  window.addEventListener("online", onOnline);
  update();
  return () => {
    stopWatching();
    window.removeEventListener("online", onOnline);
    if (timer !== undefined) clearInterval(timer);
    timer = undefined;
  };
}

// The query library pauses and resumes with the page's own offline test.
export function bindQueryOnlineState(): () => void {
  onlineManager.setEventListener((setOnline) => {
    setOnline(!isOffline());
    return subscribeConnectivity(() => setOnline(!isOffline()));
  });
  return () => onlineManager.setEventListener(() => undefined);
}
