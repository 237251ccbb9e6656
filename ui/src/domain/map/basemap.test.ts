import { describe, expect, it } from "vitest";
import { BasemapError, basemapLoader, fetchThroughShell, fromShellAddress, styleAddress, throughShell, type NativeCall } from "./basemap";

const bytes = (text: string) => new TextEncoder().encode(text).buffer;

// The plugin as the page sees it: an id, the head, then the body in pieces and an empty one.
function plugin(status: number, pieces: string[]) {
  const calls: [string, unknown][] = [];
  const queue = [...pieces.map(bytes), new ArrayBuffer(0)];
  const call: NativeCall = async (cmd, args) => {
    calls.push([cmd, args]);
    if (cmd === "plugin:http|fetch") return 7;
    if (cmd === "plugin:http|fetch_send") return { status, url: "", headers: [], rid: 7 };
    if (cmd === "plugin:http|fetch_read_body") return queue.shift();
    return null;
  };
  return { call, calls, names: () => calls.map(([c]) => c) };
}

describe("the basemap's addresses", () => {
  it("names the light and the dark style on the configured host", () => {
    expect(styleAddress("https://127.0.0.1:9443", false)).toBe("https://127.0.0.1:9443/gl/voyager-gl-style/style.json");
    expect(styleAddress("https://tiles.example.test", true)).toBe("https://tiles.example.test/gl/dark-matter-gl-style/style.json");
  });

  it("hands https addresses to the native protocol and back unchanged", () => {
    const tile = "https://127.0.0.1:9443/tiles/3/4/2.jpg?x=1";
    expect(throughShell(tile)).toBe("qarvo-basemap://127.0.0.1:9443/tiles/3/4/2.jpg?x=1");
    expect(fromShellAddress(throughShell(tile))).toBe(tile);
    // Anything else (the worker's blob: addresses, data:) is left to the map.
    expect(throughShell("blob:http://app.localhost/1")).toBe("blob:http://app.localhost/1");
  });
});

describe("a request through the native HTTP plugin", () => {
  it("joins the body's pieces until the empty one", async () => {
    const p = plugin(200, ['{"version":', "8}"]);
    const body = await fetchThroughShell("https://h/style.json", undefined, p.call);
    expect(new TextDecoder().decode(body)).toBe('{"version":8}');
    expect(p.calls[0]).toEqual(["plugin:http|fetch", { method: "GET", url: "https://h/style.json" }]);
    expect(p.names().filter((n) => n === "plugin:http|fetch_read_body")).toHaveLength(3);
  });

  it("fails with the status on an answer other than 2xx and stops the body", async () => {
    const p = plugin(500, ["down"]);
    await expect(fetchThroughShell("https://h/style.json", undefined, p.call)).rejects.toBeInstanceOf(BasemapError);
    expect(p.names()).toContain("plugin:http|fetch_cancel_body");
    expect(p.names()).not.toContain("plugin:http|fetch_read_body");
  });

  it("cancels the exchange when the map aborts the request", async () => {
    const p = plugin(200, []);
    const abort = new AbortController();
    const slow: NativeCall = async (cmd, args) => {
      if (cmd === "plugin:http|fetch_send") {
        abort.abort();
        throw new Error("Request cancelled");
      }
      return p.call(cmd, args);
    };
    await expect(fetchThroughShell("https://h/t.jpg", abort.signal, slow)).rejects.toThrow("Request cancelled");
    expect(p.calls).toContainEqual(["plugin:http|fetch_cancel", { rid: 7 }]);
  });

  it("gives the map parsed JSON for a style and bytes for a tile", async () => {
    const load = basemapLoader(async (url) => bytes(url.endsWith(".json") ? '{"version":8,"layers":[]}' : "JPEG"));
    const style = await load({ url: "qarvo-basemap://h/gl/voyager-gl-style/style.json", type: "json" }, new AbortController());
    expect(style.data).toEqual({ version: 8, layers: [] });
    const tile = await load({ url: "qarvo-basemap://h/tiles/1/0/0.jpg", type: "arrayBuffer" }, new AbortController());
    expect(new TextDecoder().decode(tile.data as ArrayBuffer)).toBe("JPEG");
  });
});
