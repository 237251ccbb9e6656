import { describe, expect, it } from "vitest";
import { moveLegacyHides } from "./hides";

describe("moving the device's old hides to the service", () => {
  it("hides each one not yet hidden there, keeps the failures for next time, and empties the rest", async () => {
    const table = new Set(["1", "2", "3"]);
    const hidden: string[] = [];
    const announced: string[] = [];
    const deps = {
      legacyIds: async () => [...table],
      remoteIds: async () => ["2"],
      hide: async (id: string) => {
        if (id === "3") throw new Error("offline");
        hidden.push(id);
      },
      forget: async (id: string) => void table.delete(id),
      announce: (id: string) => void announced.push(id),
    };
    expect(await moveLegacyHides(deps)).toEqual(["1", "2"]);
    expect(hidden).toEqual(["1"]);
    expect([...table]).toEqual(["3"]);
    expect(announced).toEqual(["1", "2"]);
    // A second run only retries what is left.
    expect(await moveLegacyHides({ ...deps, hide: async (id) => void hidden.push(id) })).toEqual(["3"]);
    expect(table.size).toBe(0);
  });
});
