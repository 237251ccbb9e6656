import { describe, expect, it } from "vitest";
import { afterStart, history, localDate, localDateTime, movesLastTested, protection, quickLog, reminderTimes, testDue, type Dose, type DoseRole, type Scheme } from "./rules";

const hour = 3_600_000;
const start = Date.UTC(2026, 5, 1, 9);

const dose = (takenAt: number, role: DoseRole = "daily", scheme: Scheme = role === "daily" ? "daily" : "on_demand"): Dose => ({
  id: `d${takenAt}`,
  takenAt,
  scheme,
  role,
  note: null,
  date: localDate(takenAt, "UTC"),
});

// Daily doses at the given hours after `start`.
const daily = (hours: number[]) => hours.map((h) => dose(start + h * hour));

describe("daily protection", () => {
  const week = [0, 24, 48, 72, 96, 120, 144];
  it.each([
    ["no dose", [], 0, "unknown", null],
    ["seven doses a day apart", week, 145, "protected", 0],
    ["six doses a day apart", week.slice(1), 145, "building", null],
    ["49 h after the last dose", week, 144 + 49, "unprotected", null],
    ["48 h after the last dose", week, 144 + 48, "protected", 0],
    // 50 h between the third and fourth dose is passed over: still seven counted doses.
    ["one 50 h gap forgiven", [0, 24, 48, 98, 122, 146, 170, 194], 195, "protected", 0],
    ["a second 50 h gap ends the count", [0, 24, 74, 98, 148, 172, 196, 220], 221, "building", null],
    ["a gap under 20 h ends the count", [0, 24, 48, 58, 82, 106, 130, 154], 155, "building", null],
  ] as const)("%s", (_, hours, nowHours, state, sinceHours) => {
    const status = protection(daily([...hours]), "daily", start + nowHours * hour);
    expect(status.state).toBe(state);
    expect(status.since).toBe(sinceHours === null ? null : start + sinceHours * hour);
  });

  it("dates protection from the seventh-latest dose of a longer streak", () => {
    expect(protection(daily([0, 24, 48, 72, 96, 120, 144, 168, 192]), "daily", start + 193 * hour).since).toBe(start + 48 * hour);
  });

  it("ignores on-demand doses in the daily scheme", () => {
    const doses = [...daily([24, 48, 72, 96, 120, 144]), dose(start, "loading")];
    expect(protection(doses, "daily", start + 145 * hour).state).toBe("building");
  });
});

describe("on-demand protection (2-1-1)", () => {
  const loading = dose(start, "loading");
  it.each([
    ["no event", [], 5, "unknown"],
    ["loading dose 1 h ago", [loading], 1, "building"],
    ["loading dose 3 h ago", [loading], 3, "protected"],
    ["31 h after loading without +24h", [loading], 31, "building"],
    ["31 h after loading with +24h", [loading, dose(start + 24 * hour, "plus24")], 31, "protected"],
    ["55 h after loading without +48h", [loading, dose(start + 24 * hour, "plus24")], 55, "building"],
    ["73 h after loading without +48h", [loading, dose(start + 24 * hour, "plus24")], 73, "unprotected"],
    ["+48h taken, within 24 h of it", [loading, dose(start + 24 * hour, "plus24"), dose(start + 48 * hour, "plus48")], 71, "protected"],
    ["+48h taken, 24 h after it", [loading, dose(start + 24 * hour, "plus24"), dose(start + 48 * hour, "plus48")], 72, "unknown"],
    // Taken 80 h after loading, the +24h dose joins no event: the loading dose stays overdue.
    ["+24h taken 80 h after loading is ignored", [loading, dose(start + 80 * hour, "plus24")], 81, "unprotected"],
  ] as const)("%s", (_, doses, nowHours, state) => {
    const status = protection([...doses], "on_demand", start + nowHours * hour);
    expect(status.state).toBe(state);
    if (state === "protected") expect(status.since).toBe(start + 2 * hour);
  });

  it("reads the latest event only", () => {
    const doses = [loading, dose(start + 24 * hour, "plus24"), dose(start + 48 * hour, "plus48"), dose(start + 200 * hour, "loading")];
    expect(protection(doses, "on_demand", start + 201 * hour).state).toBe("building");
  });
});

describe("the quick log", () => {
  const loading = dose(start, "loading");
  it.each([
    ["daily, nothing today", "daily", daily([-24]), { kind: "daily", logged: false }],
    ["daily, logged today", "daily", daily([0]), { kind: "daily", logged: true }],
    ["on demand, no event", "on_demand", [], { kind: "on_demand", role: "loading" }],
    ["on demand, after loading", "on_demand", [loading], { kind: "on_demand", role: "plus24" }],
    ["on demand, after +24h", "on_demand", [loading, dose(start + 24 * hour, "plus24")], { kind: "on_demand", role: "plus48" }],
    [
      "on demand, after a complete event",
      "on_demand",
      [loading, dose(start + 24 * hour, "plus24"), dose(start + 48 * hour, "plus48")],
      { kind: "on_demand", role: "loading" },
    ],
  ] as const)("%s", (_, scheme, doses, offer) => {
    expect(quickLog([...doses], scheme, localDate(start + hour, "UTC"), start + 50 * hour)).toEqual(offer);
  });

  it("offers a new loading dose once the event's window has closed", () => {
    expect(quickLog([loading], "on_demand", "", start + 73 * hour)).toEqual({ kind: "on_demand", role: "loading" });
  });
});

describe("dates and history", () => {
  it("files a dose under the local date of the given time zone", () => {
    const lateEvening = Date.UTC(2026, 0, 31, 23, 30);
    expect(localDate(lateEvening, "UTC")).toBe("2026-01-31");
    expect(localDate(lateEvening, "Europe/Berlin")).toBe("2026-02-01");
    expect(localDate(lateEvening, "America/New_York")).toBe("2026-01-31");
    // The time an editor shows past midnight is 00:30 of the next day, never 24:30.
    expect(localDateTime(lateEvening, "Europe/Berlin")).toBe("2026-02-01T00:30");
    expect(localDateTime(lateEvening, "America/New_York")).toBe("2026-01-31T18:30");
  });

  it("merges doses and encounters newest first", () => {
    const encounter = { id: "e", occurredAt: start + 5 * hour, profileId: null, displayName: "Kim", tags: [], note: null, conversationId: null };
    expect(history(daily([0, 10]), [encounter]).map((e) => e.at)).toEqual([start + 10 * hour, start + 5 * hour, start]);
  });
});

describe("the test prompt", () => {
  const day = 24 * hour;
  it.each([
    [null, false],
    [91 * day, false],
    [Math.ceil(3 * 30.44) * day, true],
  ])("last test %s ms back is due: %s", (back, due) => {
    expect(testDue(back === null ? null : start - back, start)).toBe(due);
  });

  it("stays away for nine starts after a skip and returns on the tenth", () => {
    let count: number | null = 10;
    const shown: boolean[] = [];
    for (let i = 0; i < 11; i++) {
      const next = afterStart(count);
      shown.push(!next.suppressed);
      count = next.count;
    }
    expect(shown).toEqual([false, false, false, false, false, false, false, false, false, true, true]);
  });
});

describe("reminder times", () => {
  it("offers every quarter hour and keeps a stored time off the grid", () => {
    expect(reminderTimes("09:00")).toHaveLength(96);
    const times = reminderTimes("09:10");
    expect(times).toHaveLength(97);
    expect(times.slice(36, 39)).toEqual(["09:00", "09:10", "09:15"]);
  });
});

describe("a saved test and the profile's last tested date", () => {
  const june = Date.UTC(2026, 5, 15);
  it.each([
    ["none set", null, true],
    ["an earlier one", Date.UTC(2026, 2, 1), true],
    ["a later one", Date.UTC(2026, 6, 1), false],
    ["a later one in seconds", Date.UTC(2026, 6, 1) / 1000, false],
    ["the same day", june, false],
  ])("%s", (_, last, moves) => {
    expect(movesLastTested(june, last)).toBe(moves);
  });
});
