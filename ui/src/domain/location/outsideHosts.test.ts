import { describe, expect, it } from "vitest";
import { LabelCache, makeGeocoder } from "./geocoder";
import { makeEmbeddedGeocoder } from "./embeddedGeocoder";
import { Gazetteer } from "../../lib/places/gazetteer";
import { makeTable } from "../../lib/places/table";
import { nativeGetJson, type NativeCall } from "./outsideHosts";

// A stand-in for the native HTTP plugin: one answer, given back in two pieces.
function plugin(status: number, body: string) {
  const calls: { cmd: string; args: Record<string, unknown> }[] = [];
  const bytes = new TextEncoder().encode(body);
  const pieces = [bytes.slice(0, 3), bytes.slice(3), new Uint8Array()];
  const call: NativeCall = (cmd, args) => {
    calls.push({ cmd, args });
    if (cmd === "plugin:http|fetch") return Promise.resolve(7);
    if (cmd === "plugin:http|fetch_send") return Promise.resolve({ status });
    if (cmd === "plugin:http|fetch_read_body") return Promise.resolve(pieces.shift()!.buffer);
    return Promise.resolve(null);
  };
  return { call, calls };
}

describe("the outside services", () => {
  it("are asked through the native plugin, with the headers given, and a failing status is a failure", async () => {
    const ok = plugin(200, '{"latitude":52.5,"longitude":13.4}');
    expect(await nativeGetJson("https://ip.test/json/", [["User-Agent", "Mozilla/5.0 (compatible)"]], undefined, ok.call)).toEqual({ latitude: 52.5, longitude: 13.4 });
    expect(ok.calls[0].args).toEqual({
      method: "GET",
      url: "https://ip.test/json/",
      headers: [
        ["Accept", "application/json"],
        ["User-Agent", "Mozilla/5.0 (compatible)"],
      ],
    });
    const failing = plugin(503, "");
    await expect(nativeGetJson("https://ip.test/json/", [], undefined, failing.call)).rejects.toThrow("503");
    expect(failing.calls.map((c) => c.cmd)).toContain("plugin:http|fetch_cancel_body");
  });

  it("name the agent on a reverse lookup only, and without a configured geocoder ask the page's own gazetteer", async () => {
    const asked: { url: string; headers: [string, string][] }[] = [];
    const geocoder = makeGeocoder(
      async () => "https://geo.test",
      async (url, headers) => {
        asked.push({ url, headers });
        return url.includes("/search") ? [{ lat: "52.5", lon: "13.4", address: { city: "Berlin" } }] : { address: { city: "Berlin" } };
      },
    );
    expect((await geocoder.reverse(52.5, 13.4)).label).toBe("Berlin");
    expect(await geocoder.search("Berlin")).toEqual([{ label: "Berlin", city: "Berlin", cityDistrictLabel: "Berlin", lat: 52.5, lon: 13.4 }]);
    expect(asked[0].url).toBe("https://geo.test/reverse?format=json&zoom=18&lat=52.5&lon=13.4");
    expect(asked[0].headers).toEqual([["User-Agent", "Mozilla/5.0 (compatible)"]]);
    expect(asked[1].url).toBe("https://geo.test/search?format=json&addressdetails=1&limit=6&q=Berlin");

    const table = makeTable([
      { name: "Munich", country: "DE", lat: 48.137, lon: 11.575, people: 1260391, alternates: ["München"] },
      { name: "Berlin", country: "DE", lat: 52.524, lon: 13.411, people: 3426354, alternates: [] },
    ]);
    const own = makeEmbeddedGeocoder(async () => new Gazetteer(table));
    const unconfigured = makeGeocoder(async () => null, async () => Promise.reject(new Error("no host to ask")), async () => own);
    expect(await unconfigured.search("MÜNCHEN")).toEqual([{ label: "München, Germany", city: "München", cityDistrictLabel: "München", lat: 48.137, lon: 11.575 }]);
    expect(await new LabelCache(unconfigured).label("u33dc0", 52.5, 13.4)).toEqual({ label: "Berlin", city: "Berlin", cityDistrictLabel: "Berlin" });
    // Out at sea no town is near: the label falls back as it does when a geocoder fails.
    expect(await new LabelCache(unconfigured).label("e0", 10, -30)).toEqual({ label: null, city: null, cityDistrictLabel: null });
  });
});
