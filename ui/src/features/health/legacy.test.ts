import { describe, expect, it, vi } from "vitest";
import { getSetting, prepDoses, encounters, setSetting } from "../../db";
import { profileHarness } from "../../db/testing/harness";
import { uploadLegacyEntries } from "../../domain/health/legacy";

const FILE = "sqlite:chat-1.sqlite3";

async function seeded() {
  const h = await profileHarness();
  await h.db.switchTo("1");
  h.sql.query(FILE, "INSERT INTO sexual_health_prep_doses VALUES ('d1', 1769900400000, 'daily', 'daily', NULL, 1)");
  h.sql.query(FILE, "INSERT INTO sexual_health_encounters VALUES ('e1', 1769900400000, NULL, '  ', '[\"Condom\"]', NULL, NULL, 1)");
  await setSetting(h.db, "sexualHealthPrepMode", "on_demand");
  return h;
}

describe("the upload of entries kept on the device", () => {
  it("moves the scheme to the settings, sends every row once and deletes what it sent", async () => {
    const h = await seeded();
    const deps = {
      setScheme: vi.fn<(scheme: string) => Promise<void>>(async () => {}),
      importHealth: vi.fn<(body: { doses: unknown[]; encounters: unknown[] }) => Promise<void>>(async () => {}),
    };
    expect(await uploadLegacyEntries(h.db, deps)).toEqual({ doses: 1, encounters: 1 });
    expect(deps.setScheme).toHaveBeenCalledWith("on_demand");
    const body = deps.importHealth.mock.calls[0][0] as { doses: Record<string, unknown>[]; encounters: Record<string, unknown>[] };
    expect(body.doses[0]).toMatchObject({ id: "d1", role: "daily", scheme: "daily", date: expect.stringMatching(/^\d{4}-\d{2}-\d{2}$/) });
    // A blank name reaches the service as "?".
    expect(body.encounters[0]).toMatchObject({ id: "e1", displayName: "?", tags: ["Condom"] });
    expect(await prepDoses(h.db)).toEqual([]);
    expect(await encounters(h.db)).toEqual([]);
    expect(await getSetting(h.db, "sexualHealthPrepMode")).toBeNull();

    // Nothing is left for a second run to send.
    await uploadLegacyEntries(h.db, deps);
    expect(deps.importHealth).toHaveBeenCalledTimes(1);
    expect(deps.setScheme).toHaveBeenCalledTimes(1);
  });

  it("keeps the rows when the service refuses them, for the next try", async () => {
    const h = await seeded();
    const refused = { setScheme: vi.fn(async () => {}), importHealth: vi.fn(async () => Promise.reject(new Error("503"))) };
    await expect(uploadLegacyEntries(h.db, refused)).rejects.toThrow("503");
    expect((await prepDoses(h.db)).map((d) => d.id)).toEqual(["d1"]);
    expect((await encounters(h.db)).map((e) => e.id)).toEqual(["e1"]);
  });
});
