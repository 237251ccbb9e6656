import { base64, thumbnailAddress } from "../../media/addresses";
import { fetchExternal } from "../../net/service";

// A saved account's picture kept as a data address, so the switcher shows it while that
// account is signed out and the device is offline.

const signatures: [string, number[]][] = [
  ["image/jpeg", [0xff, 0xd8, 0xff]],
  ["image/png", [0x89, 0x50, 0x4e, 0x47]],
  ["image/gif", [0x47, 0x49, 0x46, 0x38]],
];

function imageType(bytes: Uint8Array): string | null {
  for (const [type, magic] of signatures) if (magic.every((b, i) => bytes[i] === b)) return type;
  const riff = String.fromCharCode(...bytes.subarray(0, 4)) === "RIFF";
  return riff && String.fromCharCode(...bytes.subarray(8, 12)) === "WEBP" ? "image/webp" : null;
}

// The 75×75 picture of `hash`, or undefined when the service has no picture to give.
export async function savedPhotoDataUri(hash: string, fetch = fetchExternal): Promise<string | undefined> {
  const { status, body } = await fetch(thumbnailAddress(hash, "75x75"));
  const type = status >= 200 && status <= 299 ? imageType(body) : null;
  return type ? `data:${type};base64,${base64(body)}` : undefined;
}
