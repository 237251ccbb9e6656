import { useEffect, useState } from "react";
import { insideShell, invoke } from "../bridge/shell";

declare const __APP_VERSION__: string;

// The running program's version: the native side's inside the shell, the UI's own otherwise.
const builtVersion = typeof __APP_VERSION__ === "string" ? __APP_VERSION__ : "0.0.0";
let cached: Promise<string> | null = null;

export function appVersion(): Promise<string> {
  cached ??= insideShell()
    ? invoke("plugin:app|version").then(
        (v) => (typeof v === "string" && v !== "" ? v : builtVersion),
        () => builtVersion,
      )
    : Promise.resolve(builtVersion);
  return cached;
}

export function useAppVersion(): string {
  const [version, setVersion] = useState(builtVersion);
  useEffect(() => {
    let live = true;
    void appVersion().then((v) => live && setVersion(v));
    return () => {
      live = false;
    };
  }, []);
  return version;
}
