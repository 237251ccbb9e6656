// Card pictures: the service's thumbnail address, reached through the app's media host
// so the page never fetches remote media itself.

const mediaHost = "http://tzmedia.localhost/";

function base64url(text: string): string {
  const bytes = new TextEncoder().encode(text);
  let binary = "";
  for (const b of bytes) binary += String.fromCharCode(b);
  return btoa(binary).replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");
}

export function proxiedImage(address: string): string {
  return `${mediaHost}i${base64url(address)}`;
}

export function thumbnailAddress(mediaBase: string | null, hash: string, size = "320x320"): string | null {
  if (!mediaBase) return null;
  return proxiedImage(`${mediaBase.replace(/\/$/, "")}/images/thumb/${size}/${hash}`);
}
