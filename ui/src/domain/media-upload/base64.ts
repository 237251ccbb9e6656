// Standard base64 of bytes, built in 32 KiB slices so a 4 MiB chunk never turns into one
// argument list too long for the engine.
export const base64Slice = 32_768;

export function toBase64(bytes: Uint8Array): string {
  let text = "";
  for (let i = 0; i < bytes.byteLength; i += base64Slice) {
    text += String.fromCharCode(...bytes.subarray(i, i + base64Slice));
  }
  return btoa(text);
}
