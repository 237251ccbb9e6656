import { beforeAll, describe, expect, it } from "vitest";
import { encodeGeohash } from "../../domain/location/geohash";
import { acknowledgedRecently, getLgbtqRiskCountryForGeohash, loadRiskOutlines, prepare, readAcknowledgements, regionAt } from "./lookup";

// A square 1° on a side east of the prime meridian, and one just north of it.
const square = (lon: number, lat: number, size = 1) => [lon, lat, lon + size, lat, lon + size, lat + size, lon, lat + size, lon, lat];
const fixture = prepare({ AA: [square(0, 0)], BB: [square(0, 1.0)], CC: [square(10, 70)] });
const kmLat = 1 / 110.57;

describe("the lookup", () => {
  it("returns the region that contains the point even when an earlier one is near", () => {
    // 1 km inside BB and 1 km from AA, which comes first.
    expect(regionAt(fixture, 1 + kmLat, 0.5, 3)).toBe("BB");
  });

  it("finds a region within the margin, and not beyond it", () => {
    expect(regionAt(fixture, -2.9 * kmLat, 0.5, 3)).toBe("AA");
    expect(regionAt(fixture, -3.1 * kmLat, 0.5, 3)).toBeNull();
  });

  it("keeps the box slack fixed in degrees, so far north a near point east of an outline is missed", () => {
    // At 70.5° N, 0.07° of longitude is about 2.6 km: within 3 km but outside the 0.06° box.
    expect(regionAt(fixture, 70.5, 11.07, 3)).toBeNull();
    expect(regionAt(fixture, 70.5, 11.05, 3)).toBe("CC");
  });

  it("gives null for a point that is not a number", () => {
    expect(regionAt(fixture, Number.NaN, 0.5, 3)).toBeNull();
  });
});

describe("the built-in outlines", () => {
  // Building the outlines module is the slow step; done once here, with room for a busy machine.
  beforeAll(() => loadRiskOutlines().then(() => undefined), 120_000);

  it.each([
    ["Cairo", 30.044, 31.236, "EG"],
    ["Malé, an island of the Maldives", 4.175, 73.509, "MV"],
    ["Moscow", 55.756, 37.617, "RU"],
    ["Berlin", 52.52, 13.405, null],
  ])("%s", async (_, lat, lon, expected) => {
    await expect(getLgbtqRiskCountryForGeohash(encodeGeohash(lat, lon))).resolves.toBe(expected);
  });

  it("gives null for an empty or undecodable geohash", async () => {
    await expect(getLgbtqRiskCountryForGeohash("")).resolves.toBeNull();
    await expect(getLgbtqRiskCountryForGeohash("stq4a")).resolves.toBeNull();
  });

  // Every edge of every ring, as the rules read, for points all over the world and points
  // a few kilometres off the outlines' own corners.
  it("answers as a walk over every edge would", async () => {
    const prepared = await loadRiskOutlines();
    const byEveryEdge = (lat: number, lon: number, marginKm: number) => {
      let candidate: string | null = null;
      const kx = 111.32 * Math.cos((lat * Math.PI) / 180);
      for (const [code, rings] of prepared.regions)
        for (const { ring, minLon, maxLon, minLat, maxLat } of rings) {
          const slack = marginKm / 50;
          if (lon < minLon - slack || lon > maxLon + slack || lat < minLat - slack || lat > maxLat + slack) continue;
          let hit = false,
            best = Infinity;
          const n = ring.length / 2;
          for (let i = 0, j = n - 1; i < n; j = i++) {
            const [xi, yi, xj, yj] = [ring[2 * i], ring[2 * i + 1], ring[2 * j], ring[2 * j + 1]];
            if (yi > lat !== yj > lat && lon < ((xj - xi) * (lat - yi)) / (yj - yi) + xi) hit = !hit;
            const [ax, ay, bx, by] = [(xj - lon) * kx, (yj - lat) * 110.57, (xi - lon) * kx, (yi - lat) * 110.57];
            const [dx, dy] = [bx - ax, by - ay];
            const len = dx * dx + dy * dy;
            const t = len === 0 ? 0 : Math.max(0, Math.min(1, -(ax * dx + ay * dy) / len));
            best = Math.min(best, Math.hypot(ax + t * dx, ay + t * dy));
          }
          if (hit) return code;
          if (candidate === null && best <= marginKm) candidate = code;
        }
      return candidate;
    };
    let seed = 5;
    const next = () => (seed = (seed * 1664525 + 1013904223) % 2 ** 32) / 2 ** 32;
    const points: [number, number][] = Array.from({ length: 400 }, () => [next() * 140 - 55, next() * 360 - 180]);
    for (const [, rings] of prepared.regions.slice(0, 20)) {
      const ring = rings[0].ring;
      for (let k = 0; k < 10; k++) {
        const v = 2 * Math.floor(next() * (ring.length / 2));
        points.push([ring[v + 1] + (next() - 0.5) * 8 * kmLat, ring[v] + (next() - 0.5) * 8 * kmLat]);
      }
    }
    const answers = points.map(([lat, lon]) => [regionAt(prepared, lat, lon, 3), byEveryEdge(lat, lon, 3)]);
    expect(answers.filter(([a, b]) => a !== b)).toEqual([]);
    expect(answers.filter(([a]) => a !== null).length).toBeGreaterThan(100);
  });

  it("holds the 56 regions, every ring closed", async () => {
    const prepared = await loadRiskOutlines();
    expect(prepared.regions).toHaveLength(56);
    for (const [, rings] of prepared.regions)
      for (const { ring } of rings) expect([ring[0], ring[1]]).toEqual([ring.at(-2), ring.at(-1)]);
  });
});

describe("acknowledgements", () => {
  const day = 24 * 3600_000;
  const now = 100 * day;
  it("suppress the warning for 30 days", () => {
    expect(acknowledgedRecently({ EG: now - 29 * day }, "EG", now)).toBe(true);
    expect(acknowledgedRecently({ EG: now - 31 * day }, "EG", now)).toBe(false);
    expect(acknowledgedRecently({}, "EG", now)).toBe(false);
  });
  it("ignore entries that are not numbers and unreadable values", () => {
    expect(readAcknowledgements('{"EG":"x","RU":5}')).toEqual({ RU: 5 });
    expect(readAcknowledgements("{")).toEqual({});
    expect(readAcknowledgements("[1]")).toEqual({});
  });
});
