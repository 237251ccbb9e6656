import { callNative, insideShell, type Call } from "../../bridge/shell";
import { createStore } from "../../lib/store";
import { readKey, removeKey, writeKey } from "../../storage/local";

// Screen-capture protection: on unless the stored key says "off"; applied to the main
// window where the platform can blank it in captures.

export const protectionKey = "tz-screen-capture-protection";
export const protection = createStore<boolean>(readKey(protectionKey) !== "off");

const protectablePlatforms = new Set(["windows", "macos"]);

export async function canProtect(call: Call = callNative): Promise<boolean> {
  if (!insideShell()) return false;
  try {
    return protectablePlatforms.has(String(await call("plugin:os|platform")));
  } catch {
    return false;
  }
}

async function applyToWindow(on: boolean, call: Call): Promise<void> {
  try {
    if (!(await canProtect(call))) return;
    await call("plugin:window|set_content_protected", { protected: on });
  } catch (error) {
    console.warn("[screenCaptureProtection] failed to apply", error);
  }
}

// At start: the stored choice, on the window.
export function applyStoredProtection(call: Call = callNative): Promise<void> {
  return applyToWindow(protection.get(), call);
}

export async function setProtection(on: boolean, call: Call = callNative): Promise<void> {
  if (protection.get() === on) return;
  if (on) removeKey(protectionKey);
  else writeKey(protectionKey, "off");
  protection.set(on);
  await applyToWindow(on, call);
}
