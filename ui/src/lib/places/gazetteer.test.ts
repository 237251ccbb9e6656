import { describe, expect, it } from "vitest";
import { fold } from "./fold";
import { Gazetteer } from "./gazetteer";
import { makeTable, type SourcePlace } from "./table";

// GeoNames' own rows, cut down: the name it gives, its ASCII name first among the others.
const places: SourcePlace[] = [
  { name: "Munich", country: "DE", lat: 48.13743, lon: 11.57549, people: 1260391, alternates: ["Munich", "MUC", "München", "Munchen", "Muenchen", "Monaco di Baviera", "Мюнхен"] },
  { name: "Münchenstein", country: "CH", lat: 47.51866, lon: 7.61702, people: 11793, alternates: ["Munchenstein"] },
  { name: "Berlin", country: "DE", lat: 52.52437, lon: 13.41053, people: 3426354, alternates: ["Berlin", "bai lin", "Berlino"] },
  { name: "Frankfurt am Main", country: "DE", lat: 50.11552, lon: 8.68417, people: 650000, alternates: ["Frankfurt am Main", "Frankfurt"] },
  { name: "Frankfurt (Oder)", country: "DE", lat: 52.34714, lon: 14.55062, people: 58000, alternates: ["Frankfurt (Oder)"] },
  { name: "Vienna", country: "AT", lat: 48.20849, lon: 16.37208, people: 1691468, alternates: ["Vienna", "Wien"] },
  { name: "Vienna", country: "US", lat: 38.90122, lon: -77.26526, people: 16489, alternates: ["Vienna"] },
  { name: "Potsdam", country: "DE", lat: 52.39886, lon: 13.06566, people: 159456, alternates: ["Potsdam"] },
  { name: "Łódź", country: "PL", lat: 51.75, lon: 19.46667, people: 768755, alternates: ["Lodz"] },
];
const gazetteer = new Gazetteer(makeTable(places));
const names = (query: string, near?: { lat: number; lon: number }) => gazetteer.search(query, { near }).map((p) => `${p.name}/${p.country}`);

describe("the gazetteer's search", () => {
  it.each([
    ["münchen", "München/DE"],
    ["Munchen", "München/DE"],
    ["MUNICH", "Munich/DE"],
    ["muenchen", "Muenchen/DE"],
    ["  lODZ ", "Łódź/PL"],
    ["łódź", "Łódź/PL"],
    ["wien", "Wien/AT"],
  ])("finds %s, accents and case aside, shown as typed when another name matched", (query, first) => {
    expect(names(query)[0]).toBe(first);
  });

  it("ranks by size, an exact name first, and nearer first once the searcher is placed", () => {
    expect(names("mun")).toEqual(["Munich/DE", "Münchenstein/CH"]);
    expect(names("vienna")).toEqual(["Vienna/AT", "Vienna/US"]);
    expect(names("frankfurt")).toEqual(["Frankfurt am Main/DE", "Frankfurt (Oder)/DE"]);
    // Near Washington, its own Vienna comes first.
    expect(names("vienna", { lat: 38.9, lon: -77.04 })).toEqual(["Vienna/US", "Vienna/AT"]);
    // A place's own name wins over another of its names that the query also begins.
    expect(names("b")).toEqual(["Berlin/DE"]);
    expect(names("")).toEqual([]);
    expect(names("xyz")).toEqual([]);
    expect(gazetteer.search("f", { limit: 1 })).toHaveLength(1);
  });

  it("leaves out codes and names in other scripts", () => {
    expect(names("muc")).toEqual([]);
    expect(names("Мюнхен")).toEqual([]);
  });
});

describe("the gazetteer's reverse lookup", () => {
  it.each([
    [48.14, 11.58, "Munich"],
    [52.52, 13.4, "Berlin"],
    [52.4, 13.07, "Potsdam"],
    [48.21, 16.37, "Vienna"],
  ])("names %f, %f by its nearest town", (lat, lon, name) => {
    expect(gazetteer.nearest(lat, lon)?.name).toBe(name);
  });

  it("names nothing far out at sea, nor a point that is none", () => {
    expect(gazetteer.nearest(45, -30)).toBeNull();
    expect(gazetteer.nearest(Number.NaN, 0)).toBeNull();
    // Across the date line and at the poles it still answers or says nothing, without failing.
    expect(gazetteer.nearest(89.9, 179.9)).toBeNull();
    expect(gazetteer.nearest(-90, -180)).toBeNull();
  });
});

it("folds accents, case, ß and apostrophes alike", () => {
  expect(fold("  Straße  d’Ávila ")).toBe("strasse davila");
  expect(fold("ŁÓDŹ")).toBe("lodz");
});

it("reads a table of more places than 16 bits count, every place by its own name and point", () => {
  const many: SourcePlace[] = Array.from({ length: 70000 }, (_, i) => ({
    name: `Place ${i}`,
    country: "DE",
    lat: Number(((i % 1200) / 10 - 60).toFixed(1)),
    lon: -170 + Math.floor(i / 1200) * 5 + 0.5,
    people: 70000 - i,
    alternates: [],
  }));
  const big = new Gazetteer(makeTable(many));
  expect(big.size).toBe(70000);
  for (const i of [0, 65535, 65536, 69999]) {
    expect(big.search(`place ${i}`)[0]).toEqual({ name: `Place ${i}`, country: "DE", lat: many[i].lat, lon: many[i].lon, people: 70000 - i });
    expect(big.nearest(many[i].lat, many[i].lon)?.name).toBe(`Place ${i}`);
  }
});
