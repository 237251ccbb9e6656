import { createStore } from "../../lib/store";
import { precisionOf, type DeviceFix, type Precision } from "./rules";

// How exact the device's last fix was, for this app run: the privacy screen explains a
// rough one, since it is why distances may look off.

export const unknownPrecision: Precision = { precision: null, accuracyMeters: null, estimated: false };

export const locationPrecision = createStore<Precision>(unknownPrecision);

// The web view never says whether the person allowed a precise position, so the
// precision always comes from the fix's accuracy.
export function noteFix(fix: DeviceFix): DeviceFix {
  locationPrecision.set(precisionOf(fix.accuracyMeters, null));
  return fix;
}

export type PrecisionNotice =
  | { key: "browse_location.approximate_location_notice" }
  | { key: "browse_location.estimated_location_notice"; km: number };

// The device's precision tells about the browse location only while the grid follows the
// device: a place the person set by hand is theirs, never an estimate.
export function precisionNotice(p: Precision, followsDevice = true): PrecisionNotice | null {
  if (!followsDevice || p.precision !== "approximate") return null;
  if (!p.estimated) return { key: "browse_location.approximate_location_notice" };
  return { key: "browse_location.estimated_location_notice", km: Math.max(1, Math.round((p.accuracyMeters ?? 0) / 1000)) };
}
