import { describe } from "vitest";
import { catalogueTable } from "../../net/catalogueTable";
import { makeLocationApi, type LocationApi } from "./api";

describe("location calls", () => {
  catalogueTable<LocationApi>(makeLocationApi, {
    getOwnMapPosition: {
      run: (a) => a.getOwnMapPosition(),
      sends: { method: "GET", path: "/api/v1/me/location", query: {} },
      answer: { geohash: "u4pruy", visible: true },
      gives: { geohash: "u4pruy", visible: true },
      failure: "cruising.errors.generic",
    },
    setOwnPosition: {
      run: (a) => a.setOwnPosition("u4pruydqqvj8", true),
      sends: { method: "PUT", path: "/api/v1/me/location", query: {}, body: { geohash: "u4pruydqqvj8", manual: true } },
      failure: false,
    },
    "setOwnPosition from the device": {
      run: (a) => a.setOwnPosition("u4pruydqqvj8"),
      sends: { method: "PUT", path: "/api/v1/me/location", query: {}, body: { geohash: "u4pruydqqvj8" } },
      failure: false,
    },
  });
});
