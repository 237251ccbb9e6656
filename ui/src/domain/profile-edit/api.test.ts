import { describe, expect, it } from "vitest";
import { recordingService } from "../../net/recordingService";
import { makeProfileEditApi, type MusicCall } from "./api";

// The song calls as the native side receives them, and what the editor gets back.

const track = (id: string) => ({
  id,
  name: `Song ${id}`,
  artists: [{ name: "Nora Vale" }],
  album: { name: "Album", images: [{ url: "https://i/640" }, { url: "https://i/64" }] },
  external_urls: { spotify: `https://open/${id}` },
  duration_ms: 1000,
});

function music(answer: (endpoint: string, query: Record<string, string>) => { status: number; body: unknown }) {
  const calls: [string, Record<string, string>][] = [];
  const call: MusicCall = async (endpoint, query) => {
    calls.push([endpoint, query]);
    return answer(endpoint, query);
  };
  return { calls, api: makeProfileEditApi({ ...recordingService().deps, t: (key) => key }, call) };
}

describe("favourite songs", () => {
  it("searches twenty tracks and names each by its smallest album image", async () => {
    const { calls, api } = music(() => ({ status: 200, body: { tracks: { items: [track("a")] } } }));
    expect(await api.searchSongs("lake & pine")).toEqual([
      {
        id: "a",
        name: "Song a",
        artists: ["Nora Vale"],
        albumName: "Album",
        albumImageUrl: "https://i/64",
        previewUrl: null,
        externalUrl: "https://open/a",
        durationMs: 1000,
      },
    ]);
    expect(calls).toEqual([["search", { q: "lake & pine", type: "track", limit: "20" }]]);
  });

  it("reads ids in batches of fifty, in order, leaving out those the catalogue no longer has", async () => {
    const ids = Array.from({ length: 120 }, (_, i) => `t${i}`);
    const { calls, api } = music((_, query) => ({
      status: 200,
      body: { tracks: query.ids.split(",").map((id) => (id === "t7" ? null : track(id))) },
    }));
    const songs = await api.getSongs(ids);
    expect(calls.map(([, q]) => q.ids.split(",").length)).toEqual([50, 50, 20]);
    expect(songs.map((s) => s.id)).toEqual(ids.filter((id) => id !== "t7"));
  });

  it.each([
    ["a refusal of the music service", { status: 401, body: { error: { status: 401 } } }],
    ["an answer of another shape", { status: 200, body: { tracks: "none" } }],
  ])("fails with the songs' load text on %s", async (_, answer) => {
    const { api } = music(() => answer);
    await expect(api.getSongs(["t1"])).rejects.toThrow("profile_details.spotify.load_failed");
  });
});
