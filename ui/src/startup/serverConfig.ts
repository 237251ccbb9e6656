import { useEffect, useSyncExternalStore } from "react";
import { insideShell, invoke } from "../bridge/shell";

// The service addresses the native side was configured with; one value for the page.

export interface ServerConfig {
  apiBase: string;
  mediaBase: string | null;
  fcm: Record<string, unknown> | null;
}

const defaults: ServerConfig = { apiBase: "", mediaBase: null, fcm: null };

let config: ServerConfig = defaults;
let loaded = false;
let loading: Promise<ServerConfig> | null = null;
const listeners = new Set<() => void>();

export function loadServerConfig(): Promise<ServerConfig> {
  if (!insideShell()) return Promise.resolve(defaults);
  loading ??= invoke("get_server_config")
    .then((raw) => {
      const answer = raw as Partial<ServerConfig> | null;
      config = {
        apiBase: typeof answer?.apiBase === "string" ? answer.apiBase : "",
        mediaBase: typeof answer?.mediaBase === "string" ? answer.mediaBase : null,
        fcm: typeof answer?.fcm === "object" && answer.fcm !== null ? answer.fcm : null,
      };
      loaded = true;
      for (const listener of listeners) listener();
      return config;
    })
    .finally(() => {
      loading = null;
    });
  return loading;
}

function subscribe(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

// The configuration; the first subscriber loads it when start-up could not.
export function useServerConfig(): ServerConfig {
  useEffect(() => {
    if (!loaded) loadServerConfig().catch((error: unknown) => console.warn("[server] failed to load server config:", error));
  }, []);
  return useSyncExternalStore(subscribe, () => config);
}
