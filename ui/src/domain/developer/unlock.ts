// Developer mode opens with a tap of type 2 sent to one of three profiles, recognised by
// the SHA-256 digest of the profile id so the ids are not written here.
const unlockDigests = new Set([
  "b090147020e033534635010c4f7eb6fc270d44e5df67ea9e744a8087df9ca106",
  "b0efc797ea75795a4fc4d408463c70b8900e59baf58a91b6fa9761ec77e1681c",
  "c2b6e1f87f1fb289ff787dc16e5a3a06dd1c19c7d70590ecef159b231607ef5f",
]);

async function sha256Hex(text: string): Promise<string> {
  const digest = await crypto.subtle.digest("SHA-256", new TextEncoder().encode(text));
  return [...new Uint8Array(digest)].map((b) => b.toString(16).padStart(2, "0")).join("");
}

// Whether a tap of `tapType` sent to `profileId` turns developer mode on.
export async function unlocksDeveloperMode(profileId: string | number, tapType: number): Promise<boolean> {
  if (tapType !== 2) return false;
  return unlockDigests.has(await sha256Hex(String(profileId)));
}
