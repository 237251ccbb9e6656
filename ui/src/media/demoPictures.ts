import { readKey } from "../storage/local";

// The developer's demo pictures: every profile photo replaced by a drawn stand-in, so the
// screens can be shown without anyone's real face. Kept on this device; switching it
// reloads the page.

export const demoPicturesKey = "tz-demo-profile-images";

export function demoPicturesOn(): boolean {
  return readKey(demoPicturesKey) === "1";
}

// The same photo always gets the same stand-in: colours from the photo's hash.
export function demoPicture(hash: string): string {
  let h = 2166136261;
  for (let i = 0; i < hash.length; i += 1) h = Math.imul(h ^ hash.charCodeAt(i), 16777619) >>> 0;
  const from = h % 360;
  const to = (from + 40 + ((h >>> 9) % 80)) % 360;
  const svg =
    `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 100 100">` +
    `<defs><linearGradient id="g" x1="0" y1="0" x2="1" y2="1">` +
    `<stop offset="0" stop-color="hsl(${from} 60% 58%)"/><stop offset="1" stop-color="hsl(${to} 55% 34%)"/>` +
    `</linearGradient></defs><rect width="100" height="100" fill="url(#g)"/>` +
    `<g fill="#fff" fill-opacity=".85"><circle cx="50" cy="40" r="17"/><path d="M16 100c2-22 17-34 34-34s32 12 34 34z"/></g></svg>`;
  return `data:image/svg+xml,${encodeURIComponent(svg)}`;
}
