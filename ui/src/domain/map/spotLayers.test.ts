import { describe, expect, it } from "vitest";
import { layerSet } from "./cluster";
import { spotLayer, spotsOnMap, type LayeredSpot } from "./spotLayers";

const spot = (id: string, status: LayeredSpot["status"], checkInCount = 0, arrivingCount = 0): LayeredSpot => ({ id, status, checkInCount, arrivingCount });

describe("spot layers", () => {
  it.each([
    ["a suggestion", spot("1", "pending"), null, "pendingSpots"],
    ["a suggestion with a stray count", spot("1", "pending", 2), null, "pendingSpots"],
    ["someone there", spot("1", "approved", 1), null, "spots"],
    ["someone coming", spot("1", "approved", 0, 1), null, "spots"],
    ["the user checked in", spot("1", "approved"), "1", "spots"],
    ["the user checked in elsewhere", spot("1", "approved"), "2", "inactiveSpots"],
    ["nobody around", spot("1", "approved"), null, "inactiveSpots"],
    ["removed", spot("1", "rejected"), null, "inactiveSpots"],
  ])("puts %s on its layer", (_, s, own, layer) => {
    expect(spotLayer(s, own)).toBe(layer);
  });

  const all = [spot("p", "pending"), spot("a", "approved", 1), spot("i", "approved"), spot("r", "rejected")];
  const ids = (scope: "browse" | "rightNow", layers: Parameters<typeof spotsOnMap>[2]) => spotsOnMap(all, scope, layers, null).map((s) => s.spot.id);

  it("shows on each map only the layers switched on, by default", () => {
    expect(ids("browse", layerSet("browse", true, null))).toEqual(["p", "a", "i", "r"]);
    expect(ids("browse", layerSet("browse", false, null))).toEqual([]);
    // The Now map starts with the active spots only.
    expect(ids("rightNow", layerSet("rightNow", true, null))).toEqual(["a"]);
    // A stored browse set without the inactive layer follows the active one.
    expect(ids("browse", layerSet("browse", true, { spots: false }))).toEqual(["p"]);
  });

  it("never shows a removed spot on the Now map, whatever the layers", () => {
    expect(ids("rightNow", { spots: true, inactiveSpots: true, pendingSpots: true })).toEqual(["p", "a", "i"]);
  });
});
