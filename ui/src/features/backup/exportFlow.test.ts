import { describe, expect, it } from "vitest";
import { gatherRemoteEntries, type RemoteEntriesDeps } from "../../domain/backup/exportFlow";

const jpeg = Uint8Array.from([0xff, 0xd8, 0xff, 0xe0, 1, 2]);
const png = Uint8Array.from([0x89, 0x50, 0x4e, 0x47, 3]);

function deps(source: { needsDetails: boolean; needsPhotos: boolean; snapshot: unknown }) {
  const fetched: string[] = [];
  const logs: string[] = [];
  const d: RemoteEntriesDeps = {
    native: { fallbackSource: async () => source },
    getFavorites: async () => [],
    imageUrl: (hash) => `https://media.test/images/profile/1024x1024/${hash}`,
    fetchImage: async (url) => {
      fetched.push(url.slice(url.lastIndexOf("/") + 1));
      if (url.endsWith("/gone")) return { status: 404, body: new Uint8Array() };
      return { status: 200, body: url.endsWith("/p2") ? png : jpeg };
    },
    log: (message) => void logs.push(message),
  };
  return { d, fetched, logs };
}

const run = (categories: string[]) => ({ categories, offline: false, dbFileName: "chat-1.sqlite3", ownerUserId: 1 });

describe("the own profile sent with an export when the local copy is missing", () => {
  const snapshot = {
    displayName: "Alex",
    distance: 12,
    primaryMediaHash: "p2",
    media: [{ hash: "p1" }, { hash: "p2" }, { hash: "gone" }, { hash: "../x" }],
  };

  it("sends the details as an update form and each distinct picture once, the primary first", async () => {
    const { d, fetched, logs } = deps({ needsDetails: true, needsPhotos: true, snapshot });
    const entries = await gatherRemoteEntries(d, run(["profile_details", "profile_photos"]));
    expect(fetched).toEqual(["p2", "p1", "gone"]);
    expect(entries).toEqual({
      ownProfileFallback: {
        details: { displayName: "Alex" },
        photos: [
          { mediaHash: "p2", mimeType: "image/png", dataBase64: btoa(String.fromCharCode(...png)) },
          { mediaHash: "p1", mimeType: "image/jpeg", dataBase64: btoa(String.fromCharCode(...jpeg)) },
        ],
      },
    });
    expect(logs).toContain("[media-store] failed to fetch/encode https://media.test/images/profile/1024x1024/gone");
  });

  it.each([
    ["only what is selected and missing", { needsDetails: false, needsPhotos: true, snapshot }, ["profile_details"], {}],
    ["nothing without a snapshot", { needsDetails: true, needsPhotos: true, snapshot: null }, ["profile_details", "profile_photos"], {}],
  ])("%s", async (_, source, categories, expected) => {
    const { d } = deps(source);
    expect(await gatherRemoteEntries(d, run(categories))).toEqual(expected);
  });
});
