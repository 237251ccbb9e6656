import { loadLocationHosts, nativeGetJson, NoHostError } from "./outsideHosts";
import { noteFix } from "./precision";
import { IP_FIX_ACCURACY_M, makeFix as fixOf, type DeviceFix } from "./rules";

// Every fix read here also tells the run's precision store how exact it was.
const makeFix = (lat: number, lon: number, accuracyMeters: number) => noteFix(fixOf(lat, lon, accuracyMeters));

// Where the device is: the web view's geolocation, and an IP-based estimate when that fails.

export interface FixOptions {
  enableHighAccuracy: boolean;
  timeout: number;
  maximumAge: number;
}

export interface DeviceSources {
  position(options: FixOptions): Promise<{ lat: number; lon: number; accuracy: number }>;
  ipLocation(): Promise<{ latitude: number; longitude: number }>;
}

export const pageSources: DeviceSources = {
  position: (options) =>
    new Promise((resolve, reject) => {
      if (!navigator.geolocation) return reject({ code: 2, message: "no geolocation" });
      navigator.geolocation.getCurrentPosition(
        (p) => resolve({ lat: p.coords.latitude, lon: p.coords.longitude, accuracy: p.coords.accuracy }),
        reject,
        options,
      );
    }),
  // Without a configured address there is no fallback, and the position's own failure stands.
  ipLocation: async () => {
    const address = (await loadLocationHosts()).ipLocationUrl;
    if (!address) throw new NoHostError("IP-location service");
    const body = (await nativeGetJson(address)) as { latitude?: unknown; longitude?: unknown } | null;
    if (typeof body?.latitude !== "number" || typeof body.longitude !== "number") throw new Error("IP location answered no position");
    return { latitude: body.latitude, longitude: body.longitude };
  },
};

// The location sheet's reading: a precise ask, then the IP estimate; when both fail, the
// first failure is the one reported.
export async function readDeviceFix(sources: DeviceSources = pageSources): Promise<DeviceFix> {
  try {
    const p = await sources.position({ enableHighAccuracy: true, timeout: 12_000, maximumAge: 20_000 });
    return makeFix(p.lat, p.lon, p.accuracy);
  } catch (error) {
    try {
      const ip = await sources.ipLocation();
      return makeFix(ip.latitude, ip.longitude, IP_FIX_ACCURACY_M);
    } catch {
      throw error;
    }
  }
}

// The grid's automatic reading: a precise ask, and on a time-out or an unavailable
// position a second, coarser one.
export async function readAutomaticFix(sources: DeviceSources = pageSources): Promise<DeviceFix> {
  try {
    const p = await sources.position({ enableHighAccuracy: true, timeout: 15_000, maximumAge: 10_000 });
    return makeFix(p.lat, p.lon, p.accuracy);
  } catch (error) {
    const code = (error as { code?: unknown } | null)?.code;
    if (code !== 2 && code !== 3) throw error;
    const p = await sources.position({ enableHighAccuracy: false, timeout: 10_000, maximumAge: 60_000 });
    return makeFix(p.lat, p.lon, p.accuracy);
  }
}
