import { describe, expect, it } from "vitest";
import { catalogueTable } from "../../net/catalogueTable";
import { recordingService } from "../../net/recordingService";
import { makeSpotsApi, type SpotsApi } from "./api";

const spot = { id: 601, name: "Clearing", lat: 52.5, lon: 13.4, status: "approved" };

describe("cruising spot calls", () => {
  catalogueTable<SpotsApi>(makeSpotsApi, {
    getCruisingSpots: {
      run: (a) => a.getCruisingSpots("u33d"),
      sends: { method: "GET", path: "/api/v1/cruising/spots", query: { geohash: "u33d" } },
      answer: { items: [spot] },
      gives: { items: [{ ...spot, id: "601" }], checkIn: null, arrival: null },
      failure: "cruising.errors.generic",
    },
    "voteOnCruisingSpot taking a vote back": {
      run: (a) => a.voteOnCruisingSpot("603", null, "u33dc0"),
      sends: { method: "PUT", path: "/api/v1/cruising/spots/603/vote", query: {}, body: { vote: null, geohash: "u33dc0" } },
      answer: spot,
      failure: "cruising.errors.generic",
    },
    "checkInAtCruisingSpot with its defaults": {
      run: (a) => a.checkInAtCruisingSpot({ spotId: "601", geohash: "u33dc0" }),
      sends: { method: "PUT", path: "/api/v1/me/cruising/check-in", query: {}, body: { spotId: "601", geohash: "u33dc0", anonymous: false, note: null } },
      answer: { checkIn: { spotId: 601, anonymous: false, note: null } },
      gives: { spotId: "601", anonymous: false, note: null },
      failure: "cruising.errors.generic",
    },
    announceCruisingArrival: {
      run: (a) => a.announceCruisingArrival({ spotId: "602", minutes: 20, anonymous: true, note: "hi" }),
      sends: { method: "PUT", path: "/api/v1/me/cruising/arrival", query: {}, body: { spotId: "602", minutes: 20, anonymous: true, note: "hi" } },
      answer: { arrival: { spotId: 602, minutes: 20 } },
      failure: "cruising.errors.generic",
    },
    requestCruisingChat: {
      run: (a) => a.requestCruisingChat("601", "fox-12"),
      sends: { method: "POST", path: "/api/v1/cruising/spots/601/requests", query: {}, body: { handle: "fox-12" } },
      failure: "cruising.errors.generic",
    },
    setCruisingAutoCheckIn: {
      run: (a) => a.setCruisingAutoCheckIn(true),
      sends: { method: "PATCH", path: "/api/v1/me/settings", query: {}, body: { cruising: { autoCheckIn: true } } },
      answer: {},
      failure: "cruising.errors.generic",
    },
  });

  it("reads a detail with the rules' defaults, and older answers' anonymous times as people without handle", async () => {
    const { deps } = recordingService(() => ({ status: 200, body: { spot, anonymousCheckedIn: [5], anonymousArriving: [9], rules: { checkInRadiusMeters: 150 } } }));
    const detail = await makeSpotsApi(deps).getCruisingSpot("601");
    expect(detail.rules).toEqual({ checkInRadiusMeters: 150, voteRadiusMeters: 2000, confirmationsNeeded: 3, rejectionsNeeded: 3, arrivalMaxMinutes: 0, canAddPhoto: true });
    expect(detail.anonymousPeople).toEqual([
      { handle: null, checkedInAt: 5, arrivesAt: null },
      { handle: null, checkedInAt: null, arrivesAt: 9 },
    ]);
    expect(detail.checkedIn).toEqual([]);
  });
});
