import { createStore } from "../../lib/store";
import { readKey, removeKey, writeKey } from "../../storage/local";

// The developer's preview of the frosted-glass bottom bar, kept on this device.

export const navGlassKey = "tz-nav-ios-glass-preview";

export const navGlassPreview = createStore<boolean>(readKey(navGlassKey) === "true");

export function setNavGlassPreview(on: boolean): void {
  if (on) writeKey(navGlassKey, "true");
  else removeKey(navGlassKey);
  navGlassPreview.set(on);
}
