import { describe, expect, it } from "vitest";
import { moveQuickFilter, quickFilterView, toggleQuickFilter } from "./quickFilters";

const offered = ["favorites", "onlineOnly", "faceOnly", "rightNow", "photoOnly"];

describe("the quick-filter editor", () => {
  it("lists the chosen filters in their order, then the offered ones not chosen, leaving out what is not offered", () => {
    expect(quickFilterView(["rightNow", "couples", "favorites"], offered)).toEqual({
      chosen: ["rightNow", "favorites"],
      others: ["onlineOnly", "faceOnly", "photoOnly"],
    });
  });

  it("appends a ticked filter and drops an unticked one", () => {
    expect(toggleQuickFilter(["favorites", "couples"], "photoOnly")).toEqual(["favorites", "couples", "photoOnly"]);
    expect(toggleQuickFilter(["favorites", "couples", "photoOnly"], "favorites")).toEqual(["couples", "photoOnly"]);
  });

  it.each([
    ["down one place", 0, 1, ["onlineOnly", "favorites", "rightNow", "couples"]],
    ["to the top", 2, 0, ["rightNow", "favorites", "onlineOnly", "couples"]],
    ["past the end stops at the last shown", 0, 9, ["onlineOnly", "rightNow", "favorites", "couples"]],
    ["from nowhere changes nothing", 5, 0, ["favorites", "couples", "onlineOnly", "rightNow"]],
  ])("moves %s and keeps an unlisted chosen filter at the end", (_, from, to, expected) => {
    expect(moveQuickFilter(["favorites", "couples", "onlineOnly", "rightNow"], offered, from, to)).toEqual(expected);
  });
});
