import { useEffect } from "react";
import { insideShell, invoke } from "../bridge/shell";
import { createStore, useStore } from "../lib/store";

// The service addresses the native side was configured with; one value for the page.

export interface ServerConfig {
  apiBase: string;
  mediaBase: string | null;
  fcm: Record<string, unknown> | null;
}

const defaults: ServerConfig = { apiBase: "", mediaBase: null, fcm: null };

const config = createStore<ServerConfig>(defaults);
let loaded = false;
let loading: Promise<ServerConfig> | null = null;

export function loadServerConfig(): Promise<ServerConfig> {
  if (!insideShell()) return Promise.resolve(defaults);
  loading ??= invoke("get_server_config")
    .then((raw) => {
      const answer = raw as Partial<ServerConfig> | null;
      loaded = true;
      config.set({
        apiBase: typeof answer?.apiBase === "string" ? answer.apiBase : "",
        mediaBase: typeof answer?.mediaBase === "string" ? answer.mediaBase : null,
        fcm: typeof answer?.fcm === "object" && answer.fcm !== null ? answer.fcm : null,
      });
      return config.get();
    })
    .finally(() => {
      loading = null;
    });
  return loading;
}

// The configuration as loaded so far: the defaults until start-up has it.
export const serverConfig = config.get;

// The configuration; the first subscriber loads it when start-up could not.
export function useServerConfig(): ServerConfig {
  useEffect(() => {
    if (!loaded) loadServerConfig().catch((error: unknown) => console.warn("[server] failed to load server config:", error));
  }, []);
  return useStore(config);
}
