// @vitest-environment jsdom
import { beforeEach, describe, expect, it, vi } from "vitest";
import { ApiProblem } from "./errors";

// The three assignment sources, their precedence, and what a failed or late load keeps.

async function load() {
  vi.resetModules();
  return import("./assignments");
}

type Answers = Record<string, unknown | Error>;
function service(answers: Answers) {
  const calls: { call: string; options: unknown }[] = [];
  const api = async (call: string, options?: unknown) => {
    calls.push({ call, options });
    const a = answers[call];
    if (a instanceof Error) throw a;
    return a;
  };
  return { api: api as never, calls };
}

const answers = (): Answers => ({
  "GET /me": { roles: ["admin"], features: ["ReadReceipts"], flags: ["right-now-map"] },
  "GET /flags": { items: [{ key: "right-now-map", value: "off", type: "FEATURE_FLAG" }, { key: "browse-views", value: "map", payload: {} }] },
  "GET /config": { flags: [{ key: "profile-switcher", value: "Enabled" }, { key: "admin", value: "false" }] },
});

beforeEach(() => localStorage.clear());

describe("assignments", () => {
  it("merges the sources with flags over account over public, and stores them per profile", async () => {
    const m = await load();
    const { api, calls } = service(answers());
    await m.loadAssignments("7", { geohash: "u33d" }, api);
    const all = m.merged(m.assignments().sources);
    expect(all.get("right-now-map")?.value).toBe("off");
    expect(all.get("admin")).toEqual({ key: "admin", value: "on", type: "ROLE" });
    expect(all.get("browse-views")).toEqual({ key: "browse-views", value: "map", type: "FEATURE_FLAG" });
    expect(m.isAssignmentOn("profile-switcher")).toBe(true);
    expect(m.isAssignmentOn("right-now-map")).toBe(false);
    expect(calls).toContainEqual({ call: "GET /flags", options: { query: { geohash: "u33d" } } });
    expect(calls).toContainEqual({ call: "GET /config", options: { unauthenticated: true } });
    const saved = JSON.parse(localStorage.getItem("open-vemble:assignments:7") ?? "{}");
    expect(Object.keys(saved.sources).sort()).toEqual(["account", "flags", "public"]);
  });

  it("leaves the position out while incognito", async () => {
    const m = await load();
    const { api, calls } = service(answers());
    await m.loadAssignments("7", { geohash: "u33d", incognito: true }, api);
    expect(calls).toContainEqual({ call: "GET /flags", options: { query: { geohash: undefined } } });
  });

  it("keeps a failed source's previous assignments with the error", async () => {
    const m = await load();
    await m.loadAssignments("7", {}, service(answers()).api);
    const failing = { ...answers(), "GET /config": new ApiProblem("Config down", 500, {}) };
    await m.loadAssignments("7", {}, service(failing).api);
    expect(m.assignments().sources.public).toMatchObject({ error: "Config down", items: [{ key: "admin" }, { key: "profile-switcher" }] });
  });

  it("drops an older load's result when a newer one started", async () => {
    const m = await load();
    let release!: () => void;
    const slow = new Promise<void>((r) => (release = r));
    const older = m.loadAssignments("7", {}, (async (call: string) => {
      await slow;
      return call === "GET /me" ? { roles: ["old"] } : {};
    }) as never);
    await m.loadAssignments("7", {}, service(answers()).api);
    release();
    expect(await older).toBeNull();
    expect(m.isAssignmentOn("old")).toBe(false);
    expect(m.isAssignmentOn("admin")).toBe(true);
  });

  it("shows a stored copy at once only when it holds all three sources", async () => {
    const item = { items: [{ key: "x", value: "on", type: "FEATURE" }], error: null };
    localStorage.setItem("open-vemble:assignments:1", JSON.stringify({ sources: { account: item, flags: item, public: item }, updatedAt: 1 }));
    localStorage.setItem("open-vemble:assignments:2", JSON.stringify({ sources: { account: item }, updatedAt: 1 }));
    const m = await load();
    m.showStoredAssignments("1");
    expect(m.isAssignmentOn("x")).toBe(true);
    m.showStoredAssignments("2");
    expect(m.isAssignmentOn("x")).toBe(false);
  });

  it.each([
    ["ON", true],
    ["true", true],
    ["enabled", true],
    ["off", false],
    ["", false],
  ])("flag value %j is on: %s", async (value, on) => {
    const m = await load();
    expect(m.flagOn(value)).toBe(on);
  });

  it("reads browse views as grid, map or both", async () => {
    const m = await load();
    expect(["grid", "map", "list", undefined].map((v) => m.browseViews(v))).toEqual(["grid", "map", "both", "both"]);
  });
});
