import { createInstance, type TFunction } from "i18next";
import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { englishCatalogue } from "../../i18n/english";
import {
  classifyFailure,
  type PermissionStatus as Status, requestPermission, type PermissionDeps, type PermissionKind } from "./permissions";

let t: TFunction;
beforeAll(async () => {
  const i18n = createInstance();
  await i18n.init({ lng: "en-US", resources: { "en-US": { translation: englishCatalogue } }, interpolation: { escapeValue: false } });
  t = i18n.t;
});

// The detail as the person reads it.
const shown = (status: Status) => status.detail && ("key" in status.detail ? t(status.detail.key) : status.detail.text);

const named = (name: string, message = "") => Object.assign(new Error(message), { name });

describe("a failed permission request", () => {
  it.each<[PermissionKind, Error, string, string]>([
    ["camera", named("NotFoundError"), "unavailable", "No camera found on this device."],
    ["microphone", named("OverconstrainedError"), "unavailable", "No microphone found on this device."],
    ["camera", named("ConstraintNotSatisfiedError"), "unavailable", "No camera found on this device."],
    ["microphone", named("AbortError", "Requested device not found: no device"), "unavailable", "No microphone found on this device."],
    ["camera", named("TypeError", "Invalid constraint"), "unavailable", "No camera found on this device."],
    ["camera", named("NotReadableError", "Could not start video source"), "unavailable", "Camera is in use by another app."],
    ["microphone", named("NotReadableError"), "unavailable", "Microphone is in use by another app."],
    ["camera", named("NotAllowedError", "Permission denied"), "denied", "Access was denied."],
    ["microphone", named("SecurityError"), "denied", "Access was denied."],
    ["camera", named("AbortError", "Starting videoinput failed"), "denied", "Starting videoinput failed"],
    ["microphone", named("AbortError"), "denied", "Couldn't access the microphone."],
    ["camera", named("Error"), "denied", "Couldn't access the camera."],
  ])("%s, %s: %s with %j", (kind, error, state, text) => {
    const status = classifyFailure(kind, error);
    expect([status.state, shown(status)]).toEqual([state, text]);
  });
});

describe("asking for a permission", () => {
  afterEach(() => vi.useRealTimers());

  const deps = (over: Partial<PermissionDeps>): PermissionDeps => ({
    call: vi.fn(() => Promise.reject(new Error("no native side"))),
    shell: true,
    ...over,
  });

  it("counts a prompt left unanswered for 8 seconds as denied", async () => {
    vi.useFakeTimers();
    const pending = requestPermission("camera", deps({ mediaDevices: { getUserMedia: () => new Promise(() => {}) } }));
    await vi.advanceTimersByTimeAsync(7_999);
    let settled = false;
    void pending.then(() => (settled = true));
    await Promise.resolve();
    expect(settled).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    const status = await pending;
    expect([status.state, shown(status)]).toEqual(["denied", "Permission request timed out"]);
  });

  it("lets the device go at once after a grant", async () => {
    const stop = vi.fn();
    const stream = { getTracks: () => [{ stop }, { stop }] } as unknown as MediaStream;
    const getUserMedia = vi.fn(() => Promise.resolve(stream));
    expect(await requestPermission("microphone", deps({ mediaDevices: { getUserMedia } }))).toEqual({ state: "granted" });
    expect(getUserMedia).toHaveBeenCalledWith({ audio: true });
    expect(stop).toHaveBeenCalledTimes(2);
  });

  it("a failed location request that the platform granted meanwhile counts as granted", async () => {
    const permissions = { query: vi.fn(() => Promise.resolve({ state: "granted" } as PermissionStatus)) };
    expect(await requestPermission("location", deps({ permissions }))).toEqual({ state: "granted" });
    expect(permissions.query).toHaveBeenCalledWith({ name: "geolocation" });
  });
});
