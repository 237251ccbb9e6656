import { describe, expect, it } from "vitest";
import { setupDecision, storedStep, nextStep, type SetupFacts } from "./setup";
import { thumbnailQuery } from "../../domain/media-upload";
import { addToSlots, makePrimary, normalSlots, stateChanges, type OwnMedium } from "../../domain/profile-edit/slots";
import { tripBody, tripError, tripShown, tripSync, type TripDraft } from "./trips";

const trip = (over: Partial<TripDraft> = {}): TripDraft => ({
  id: "t1",
  geohash: "u33dc0",
  startDate: "2027-05-03",
  endDate: "2027-05-03",
  showOnProfile: true,
  notes: "",
  ...over,
});

describe("trips", () => {
  it.each([
    ["3 to 3 May", {}, null],
    ["3 to 4 May", { endDate: "2027-05-04" }, null],
    ["3 to 2 May", { endDate: "2027-05-02" }, "profile_editor.end_date_must_be_after_the"],
    ["no destination", { geohash: "" }, "profile_editor.choose_a_destination_first"],
    ["no end date", { endDate: "" }, "profile_editor.choose_a_start_and_end_date"],
  ] as const)("%s", (_name, over, error) => {
    expect(tripError(trip(over))).toBe(error);
  });

  it("sends UTC midnights and trimmed notes", () => {
    expect(tripBody(trip({ notes: "  " }))).toEqual({
      geohash: "u33dc0",
      startsAt: Date.UTC(2027, 4, 3),
      endsAt: Date.UTC(2027, 4, 3),
      showOnProfile: true,
      notes: null,
    });
  });

  it("deletes removed trips, creates new ones and updates changed ones", () => {
    const loaded = [trip({ id: "a" }), trip({ id: "b" }), trip({ id: "c" })];
    const draft = [trip({ id: "a" }), trip({ id: "c", notes: "x" }), trip({ id: "local-1" })];
    const sync = tripSync(loaded, draft);
    expect(sync.remove).toEqual(["b"]);
    expect(sync.create.map((t) => t.id)).toEqual(["local-1"]);
    expect(sync.update.map((t) => t.id)).toEqual(["c"]);
  });

  it("shows on the profile while switched on and not over", () => {
    const now = Date.UTC(2027, 4, 3, 18);
    expect(tripShown(trip(), now)).toBe(true);
    expect(tripShown(trip({ showOnProfile: false }), now)).toBe(false);
    expect(tripShown(trip({ startDate: "2027-05-01", endDate: "2027-05-02" }), now)).toBe(false);
  });
});

describe("media slots", () => {
  it("keeps known hashes once each, at most five", () => {
    expect(normalSlots(["a", "x", "b", "a", "c", "d", "e", "f"], ["a", "b", "c", "d", "e", "f"])).toEqual(["a", "b", "c", "d", "e"]);
  });

  it("refuses a sixth medium and takes one once a slot is free", () => {
    const full = ["a", "b", "c", "d", "e"];
    expect(addToSlots(full, ["f"])).toBeNull();
    expect(addToSlots(full.slice(1), ["f"])).toEqual(["b", "c", "d", "e", "f"]);
    expect(addToSlots(["a"], ["b", "c"])).toEqual(["a", "b", "c"]);
  });

  it("moves the primary first", () => {
    expect(makePrimary(["a", "b", "c"], "c")).toEqual(["c", "a", "b"]);
  });

  it("tells each state change once", () => {
    const m = (hash: string, state: OwnMedium["state"]): OwnMedium => ({ hash, type: "image", state });
    expect(stateChanges([m("a", "processing"), m("b", "processing"), m("c", "ready")], [m("a", "ready"), m("b", "rejected"), m("c", "processing"), m("d", "processing")])).toEqual([
      "approved",
      "rejected",
      "pending",
    ]);
  });

  it.each([
    [400, 300, "300,50,350,0"],
    [300, 400, "350,0,300,50"],
    [200, 200, "200,0,200,0"],
  ])("the centred square of %d x %d is %s (bottom,left,right,top)", (w, h, box) => {
    expect(thumbnailQuery(w, h)).toBe(box);
  });
});

describe("the set-up wizard", () => {
  const facts = (over: Partial<SetupFacts>): SetupFacts => ({
    doneLocally: false,
    profile: { setupDone: false },
    restored: false,
    assignmentsLoaded: true,
    offered: true,
    waitedOut: false,
    ...over,
  });
  it.each([
    ["shows for a new profile with the flag on", {}, "show"],
    ["is skipped when done here", { doneLocally: true }, "skip"],
    ["waits for the profile", { profile: null }, "wait"],
    ["remembers what the profile says", { profile: { setupDone: true } }, "mark"],
    ["finishes a restored account", { restored: true }, "finish"],
    ["waits for the assignments", { assignmentsLoaded: false }, "wait"],
    ["goes on without them after the wait", { assignmentsLoaded: false, waitedOut: true }, "skip"],
    ["is skipped with the flag off", { offered: false }, "skip"],
  ] as const)("%s", (_name, over, decision) => {
    expect(setupDecision(facts(over))).toBe(decision);
  });

  it("walks the seven steps and starts over on an unknown one", () => {
    expect(storedStep("stats")).toBe("stats");
    expect(storedStep("nonsense")).toBe("intro");
    expect(nextStep("visibility")).toBe("done");
    expect(nextStep("done")).toBe("done");
  });
});
