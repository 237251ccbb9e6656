import { describe, expect, it } from "vitest";
import { NameLookup, lookupBatches, senderName, type NameSources } from "./memberNames";

// Names of group writers: the order of the sources, and looking up the unknown ones in
// batches, once each for the page's life.

const none: NameSources = { nicknames: {}, members: {}, participants: {}, looked: new Map() };

describe("group writer names", () => {
  it.each([
    ["a nickname first", { ...none, nicknames: { "7": "Nick" }, members: { "7": "Member" } }, "Nick"],
    ["then the member list", { ...none, members: { "7": "Member" }, participants: { "7": "Part" } }, "Member"],
    ["then the chat's participants", { ...none, members: { "7": "" }, participants: { "7": "Part" } }, "Part"],
    ["then what was looked up", { ...none, participants: { "7": "7" }, looked: new Map([["7", "Looked"]]) }, "Looked"],
    ["nobody: none", { ...none, looked: new Map([["7", null]]) }, null],
  ] as const)("%s", (_, sources, name) => {
    expect(senderName("7", sources)).toBe(name);
  });

  it("cuts the unknown into batches of 30, each id once", () => {
    const ids = Array.from({ length: 65 }, (_, i) => String(i));
    expect(lookupBatches([...ids, "3", "4"]).map((b) => b.length)).toEqual([30, 30, 5]);
  });

  it("reads the device's copies first, asks the service for the rest once, and again only after a failure", async () => {
    const calls: string[][] = [];
    let failing = true;
    const lookup = new NameLookup({
      snapshotName: (id) => Promise.resolve(id === "1" ? "Kept" : null),
      fetchNames: (ids) => {
        calls.push([...ids]);
        if (failing) return Promise.reject(new Error("offline"));
        return Promise.resolve(new Map(ids.filter((id) => id !== "3").map((id) => [id, `Name ${id}`])));
      },
    });
    await lookup.want(["1", "2", "3"]);
    expect(calls).toEqual([["2", "3"]]);
    expect(lookup.names().get("1")).toBe("Kept");
    expect(lookup.names().has("2")).toBe(false);

    failing = false;
    await Promise.all([lookup.want(["2", "3"]), lookup.want(["2", "3", "1"])]);
    await lookup.want(["2", "3"]);
    expect(calls).toEqual([["2", "3"], ["2", "3"]]);
    expect(lookup.names().get("2")).toBe("Name 2");
    // The service knows no name for 3: asked once, then "Someone" for the page's life.
    expect(lookup.names().get("3")).toBeNull();
  });
});
