import { convertFileSrc, mediaProxyEnabled } from "../bridge/shell";
import { isExplicitMedia } from "../net/explicitMedia";
import { serverConfig } from "../startup/serverConfig";
import { demoPicture, demoPicturesOn } from "./demoPictures";

// The addresses the page shows media by. Inside the app, remote media of the service are
// reached through the native media proxy's scheme, which answers from its caches; the page
// itself never loads them from the network.

export type ImageSize = "1024x1024" | "480x480" | "320x320" | "75x75";

const scheme = "tzmedia";
const imageHash = /^(?:[0-9a-f]{32}|[0-9a-f]{40}|[0-9a-f]{64})$/i;

export function isImageHash(value: unknown): value is string {
  return typeof value === "string" && imageHash.test(value);
}

export function base64(bytes: Uint8Array): string {
  let binary = "";
  // In slices: one call with a whole picture's bytes would overflow the argument list.
  for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(binary);
}

export function base64url(text: string): string {
  return base64(new TextEncoder().encode(text)).replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");
}

// The configured media base, else the service's own base.
export function mediaBase(): string {
  const { mediaBase: media, apiBase } = serverConfig();
  return (media ?? apiBase).replace(/\/+$/, "");
}

function originOf(address: string): string | null {
  try {
    return new URL(address).origin;
  } catch {
    return null;
  }
}

function proxyable(address: string): boolean {
  const origin = originOf(address);
  return origin !== null && origin !== "null" && origin === originOf(mediaBase());
}

// A remote address as the page loads it: through the proxy when the app runs one and the
// address is the service's; otherwise unchanged. Values that are not text pass through.
export function proxiedAddress<T>(address: T, options: { as?: "image" | "video" } = {}): T | string {
  if (typeof address !== "string" || !mediaProxyEnabled() || !proxyable(address)) return address;
  return convertFileSrc(`${options.as === "video" ? "v" : "i"}${base64url(address)}`, scheme);
}

// Whether an explicit picture is shown sharp is the viewer's own setting; callers say it.
interface Shown {
  seesExplicit?: boolean;
}

function blurred(hash: string, shown: Shown): string {
  return isExplicitMedia(hash) && shown.seesExplicit !== true ? "?blur=1" : "";
}

export function profileImageAddress(hash: string, size: ImageSize = "480x480", shown: Shown = {}): string {
  if (demoPicturesOn()) return demoPicture(hash);
  return `${mediaBase()}/images/profile/${size}/${hash}${blurred(hash, shown)}`;
}

export function thumbnailAddress(hash: string, size: ImageSize = "320x320", shown: Shown = {}): string {
  if (demoPicturesOn()) return demoPicture(hash);
  return `${mediaBase()}/images/thumb/${size}/${hash}${blurred(hash, shown)}`;
}
