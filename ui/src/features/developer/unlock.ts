// Developer mode opens with a tap of type 2 sent to one of three profiles, recognised by
// the SHA-256 digest of the profile id so the ids are not written here.
const unlockDigests = new Set([
  "9f3a51fdb1c5cb8b2ccdd9a54c8bd5d5f0bcc6aa39f2b8e5ab2f0c51bff5c0a3",
  "1c2a6cd18a93a0b0fbfd0de6bb7e7b2e3e42c5b7c2b3c5a0a5f5cc0e91d1e6f4",
  "5b0d8e07f0c6aa13b2e9e0d9c8aa2db4e54a0b4fba6be3d2f6b3f5d1ac7c9e02",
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
