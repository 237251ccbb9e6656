import { describe, expect, it, vi } from "vitest";
import { setSetting } from "../../db";
import { profileHarness } from "../../db/testing/harness";

const h = await profileHarness();
vi.mock("../../db", async (actual) => ({ ...(await actual<typeof import("../../db")>()), profileDb: () => h.db }));
const { LOCATION_SETTING, loadLocationPreferences, locationPreferences } = await import("./preferences");

describe("reading the stored browse location", () => {
  it("reads once for the screens that ask together, and each caller finds it read when its call settles", async () => {
    await h.db.switchTo("1");
    await setSetting(h.db, LOCATION_SETTING, { geohash: "u33dc0cppjs7", locationName: "Berlin", useAutoLocation: false });
    const from = h.sql.calls.length;
    const asked = [loadLocationPreferences("1"), loadLocationPreferences("1"), loadLocationPreferences("1")];
    await asked[2];
    expect(locationPreferences()).toMatchObject({ userId: "1", isLoading: false, geohash: "u33dc0cppjs7", locationName: "Berlin" });
    await Promise.all(asked);
    await loadLocationPreferences("1");
    expect(h.sql.calls.slice(from).filter((c) => c.cmd === "select")).toHaveLength(1);
  });
});
