// Whether this page is the instance manager or a child instance, decided once per load.

import type { Call } from "../bridge/shell";

export interface RuntimeContext {
  mode: "manager" | "child";
  instanceLabel: string;
}

export interface LaunchModeDeps {
  invoke: Call;
  sleep?: (ms: number) => Promise<void>;
  attempts?: number;
  delayMs?: number;
}

const childDefault: RuntimeContext = { mode: "child", instanceLabel: "default" };

function normaliseMode(mode: unknown): RuntimeContext["mode"] {
  return mode === "manager" ? "manager" : "child";
}

function labelOrDefault(label: unknown): string {
  return typeof label === "string" && label.trim() !== "" ? label : "default";
}

// The runtime-mode file's record: "key=value" lines.
export function parseRuntimeModeFile(text: string): RuntimeContext {
  const values = new Map<string, string>();
  for (const line of text.split(/\r?\n/)) {
    const eq = line.indexOf("=");
    if (eq < 1) continue;
    values.set(line.slice(0, eq).trim(), line.slice(eq + 1).trim());
  }
  return {
    mode: normaliseMode(values.get("mode")),
    instanceLabel: labelOrDefault(values.get("label") ?? values.get("QARVO_INSTANCE")),
  };
}

const runtimeModePath = "AppData/Local/qarvo/manager/runtime-mode.txt";
const homeBaseDir = 21; // the file-system plugin's Home base directory

// The file exists only on Windows builds of the manager; anything failing yields nothing.
export async function readRuntimeModeFile(invoke: Call): Promise<RuntimeContext | null> {
  try {
    if ((await invoke("plugin:os|platform")) !== "windows") return null;
    const options = { baseDir: homeBaseDir };
    if (!(await invoke("plugin:fs|exists", { path: runtimeModePath, options }))) return null;
    const text = await invoke("plugin:fs|read_text_file", { path: runtimeModePath, options });
    return typeof text === "string" ? parseRuntimeModeFile(text) : null;
  } catch {
    return null;
  }
}

export async function resolveLaunchMode(deps: LaunchModeDeps): Promise<RuntimeContext> {
  const sleep = deps.sleep ?? ((ms: number) => new Promise<void>((r) => setTimeout(r, ms)));
  const attempts = deps.attempts ?? 20;
  let lastError: unknown;
  for (let attempt = 1; attempt <= attempts; attempt++) {
    try {
      const answer = (await deps.invoke("runtime_context")) as { mode?: unknown; instanceLabel?: unknown } | null;
      const fromCommand: RuntimeContext = {
        mode: normaliseMode(answer?.mode),
        instanceLabel: labelOrDefault(answer?.instanceLabel),
      };
      const fromFile = await readRuntimeModeFile(deps.invoke);
      return fromFile?.mode === "manager" ? fromFile : fromCommand;
    } catch (error) {
      lastError = error;
      if (attempt < attempts) await sleep(deps.delayMs ?? 100);
    }
  }
  const fromFile = await readRuntimeModeFile(deps.invoke);
  if (fromFile) return fromFile;
  console.warn("[runtime-context] falling back to child/default after retries", lastError);
  return childDefault;
}

export function isManager(context: RuntimeContext): boolean {
  return context.mode === "manager" || context.instanceLabel === "manager";
}
