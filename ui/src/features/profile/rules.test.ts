import { createInstance, type TFunction } from "i18next";
import { beforeAll, describe, expect, it } from "vitest";
import { englishCatalogue } from "../../i18n/english";
import { enumLabels, heightText, interestedInLabels, profileEnums, quickGenders, sizeAverageKey, sizeGuide, sortedGenders, weightText, type EnumField } from "../../domain/profile/enums";
import { laterNowPosts, nowPostReportBody, photoHashes, readProfile, readTime, reportBody, safeReturnTo, shownTravelPlans, tapState } from "../../domain/profile/detail";

let t: TFunction;
beforeAll(async () => {
  const i18n = createInstance();
  await i18n.init({ lng: "en-US", resources: { "en-US": { translation: englishCatalogue } }, interpolation: { escapeValue: false } });
  t = i18n.t;
});

// Every table as the person reads it, in display order: "id label, …".
const tables: [EnumField, string][] = [
  ["tribes", "1 Bear, 2 Clean-Cut, 3 Daddy, 4 Discreet, 5 Geek, 6 Jock, 7 Leather, 8 Otter, 9 Poz, 10 Rugged, 11 Trans, 12 Twink, 13 Sober"],
  ["lookingFor", "2 Chat, 3 Dates, 4 Friends, 5 Networking, 6 Relationship, 7 Hookups"],
  ["relationshipStatus", "1 Single, 2 Dating, 3 Exclusive, 4 Committed, 5 Partnered, 6 Engaged, 7 Married, 8 Open Relationship"],
  ["bodyType", "5 Slim, 1 Toned, 2 Average, 4 Muscular, 8 Dad bod, 6 Stocky, 3 Large, 7 Chubby"],
  ["ethnicity", "1 Asian, 2 Black, 3 Latino, 4 Middle Eastern, 5 Mixed, 6 Native American, 7 White, 8 Other, 9 South Asian"],
  ["orientations", "1 Gay, 2 Lesbian, 3 Bi, 4 Straight, 5 Pan, 6 Queer, 7 Asexual, 8 Questioning"],
  ["sexualPosition", "1 Top, 2 Bottom, 3 Versatile, 4 Vers Bottom, 5 Vers Top, 6 Side"],
  ["meetAt", "1 My Place, 2 Your Place, 3 Bar, 4 Coffee Shop, 5 Restaurant, 6 Hotel Room, 7 Car"],
  ["smoking", "3 Smoker, 2 Smokes socially, 1 Non-smoker"],
  ["dickSize", "1 S, 2 M, 3 L, 4 XL, 5 XXL"],
  ["genitals", "1 Penis, 2 Vagina"],
  ["circumcised", "1 Cut, 2 Uncut"],
  ["acceptsNsfw", "1 Never, 2 Not At First, 3 Yes Please"],
  ["hivStatus", "1 Negative; 2 Negative, on PrEP; 3 Positive; 4 Positive, undetectable"],
  ["sexualHealth", "1 Condoms, 2 I'm on doxyPEP, 3 I'm on PrEP, 4 I'm HIV undetectable, 5 Prefer to discuss, 6 Sober, 7 Drug free"],
  ["vaccines", "1 COVID-19, 2 Monkeypox, 3 Meningitis"],
];

describe("profile enumerations", () => {
  it.each(tables)("%s lists its ids and labels in display order", (field, expected) => {
    const sep = field === "hivStatus" ? "; " : ", ";
    expect(profileEnums[field].map((o) => `${o.id} ${t(o.label)}`).join(sep)).toBe(expected);
  });

  it("covers every field the page and the filters read", () => {
    expect(Object.keys(profileEnums).sort()).toEqual(tables.map(([f]) => f).sort());
  });

  it("shows values in the table's order, an unknown id as itself and an empty value as not set", () => {
    expect(enumLabels("bodyType", [3, 5, 99], t)).toEqual(["Slim", "Large", "99"]);
    expect(enumLabels("smoking", 2, t)).toEqual(["Smokes socially"]);
    for (const empty of [null, undefined, "", []]) expect(enumLabels("tribes", empty, t)).toBeNull();
  });
});

describe("genders from the catalogue", () => {
  const genders = [
    { id: 3, label: "Non-binary", sortFilter: 4, displayGroup: 1 },
    { id: 1, label: "Man", pluralLabel: "Men", sortFilter: 1, displayGroup: 1 },
    { id: 9, label: "Genderfluid", displayGroup: 2 },
    { id: 2, label: "Woman", pluralLabel: "Women", sortFilter: 3, displayGroup: 1 },
    { id: 4, label: "Trans man", pluralLabel: "", sortFilter: 2, displayGroup: 1 },
    { id: 8, label: "Agender", sortFilter: 0, displayGroup: 1 },
  ];

  it("sorts by the catalogue's order with unsorted ones last", () => {
    expect(sortedGenders(genders).map((g) => g.id)).toEqual([8, 1, 4, 2, 3, 9]);
  });

  it("offers group 1 as quick choices in the order 1, 4, 5, 2, 6, 7, 3, then the others", () => {
    expect(quickGenders(genders).map((g) => g.id)).toEqual([1, 4, 2, 3, 8]);
  });

  it("reads interested-in with couples first and plural names where present", () => {
    expect(interestedInLabels({ genders: [2, 4, 1, 77], couples: true }, genders, "Couples")).toEqual(["Couples", "Men", "Trans man", "Women", "77"]);
    expect(interestedInLabels({ genders: [100000] }, genders, "Couples")).toEqual(["Couples"]);
    expect(interestedInLabels({ genders: [] }, genders, "Couples")).toBeNull();
  });
});

describe("measures in the unit presets", () => {
  it.each([
    [1, "world", "under 13 cm"],
    [2, "world", "13–16 cm"],
    [3, "world", "16–19 cm"],
    [4, "uk", "19–22 cm"],
    [5, "world", "over 22 cm"],
    [1, "american", "under 5 in"],
    [2, "american", "5–6.5 in"],
    [3, "american", "6.5–7.5 in"],
    [4, "american", "7.5–8.5 in"],
    [5, "american", "over 8.5 in"],
  ] as const)("size %i in the %s preset reads %s", (size, units, expected) => {
    const entry = sizeGuide(size, units)!;
    const text = entry.kind === "range" ? entry.size : t(`profile_details.size_guide.${entry.kind}`, { size: entry.size });
    expect(text).toBe(expected);
  });

  it("gives the average in the preset's unit and no guide for sizes outside 1 to 5", () => {
    expect(t(sizeAverageKey("world"))).toBe("13–14 cm");
    expect(t(sizeAverageKey("american"))).toBe("5–5.5 in");
    expect([0, 6, 2.5].map((s) => sizeGuide(s, "world"))).toEqual([null, null, null]);
  });

  it.each([
    [180, "world", "180 cm"],
    [180, "uk", "5′11″"],
    [180, "american", "5′11″"],
  ] as const)("height %i cm in the %s preset reads %s", (cm, units, expected) => expect(heightText(cm, units)).toBe(expected));

  it.each([
    [69_853, "american", "154 lb"],
    [69_853, "uk", "70 kg"],
    [75_000, "world", "75 kg"],
  ] as const)("weight %i g in the %s preset reads %s", (grams, units, expected) => expect(weightText(grams, units)).toBe(expected));
});

const hash = (c: string) => c.repeat(32);

describe("a profile's record", () => {
  it("puts a primary picture missing from the media first and drops invalid hashes", () => {
    expect(photoHashes({ media: [{ hash: hash("a") }, { hash: "not-a-hash" }, { hash: hash("b") }], primaryMediaHash: hash("c") })).toEqual([hash("c"), hash("a"), hash("b")]);
    expect(photoHashes({ media: [{ hash: hash("a") }, { hash: hash("b") }], primaryMediaHash: hash("b") })).toEqual([hash("a"), hash("b")]);
  });

  it("reads times below 10^12 as seconds", () => {
    expect(readTime(1_700_000_000)).toBe(1_700_000_000_000);
    expect(readTime(1_700_000_000_000)).toBe(1_700_000_000_000);
    expect(readTime("1700000000")).toBeNull();
  });

  it("shows an official account without pictures, distance or map position", () => {
    const view = readProfile({ id: 900, official: true, media: [{ hash: hash("a") }], distanceMeters: 40, mapPosition: { lat: 1, lon: 2 } });
    expect([view.photos, view.distanceMeters, view.mapPosition]).toEqual([[], null, null]);
  });

  it("compares a tap received in seconds with the 24-hour window", () => {
    const now = 1_800_000_000_000;
    const within = readProfile({ id: 1, viewer: { tapSent: 1, tapReceivedAt: now / 1000 - 3600 } });
    const outside = readProfile({ id: 1, viewer: { tapSent: 1, tapReceivedAt: now / 1000 - 25 * 3600 } });
    expect(tapState(within, null, now)).toEqual({ blocked: true, sent: 1, mutual: true });
    expect(tapState(outside, null, now)).toEqual({ blocked: true, sent: 1, mutual: false });
    expect(tapState(readProfile({ id: 1, viewer: {} }), null, now)).toEqual({ blocked: false, sent: null, mutual: false });
  });

  it.each([
    ["/chat/1001:1002", "/chat/1001:1002"],
    ["//evil.example/x", "/"],
    ["https://evil.example", "/"],
    ["", "/"],
    [undefined, "/"],
  ])("returns to %s as %s", (value, expected) => expect(safeReturnTo(value)).toBe(expected));
});

describe("report rules", () => {
  it.each([
    ["SPAM", "  buy now  ", ["PROFILE_PHOTO", "ALBUM"], { reason: "SPAM", comment: "", locations: ["CHAT_MESSAGE"] }],
    ["HARASSMENT_BULLYING", "  rude \n", ["ALBUM", "PROFILE_PHOTO"], { reason: "HARASSMENT_BULLYING", comment: "rude", locations: ["PROFILE_PHOTO", "ALBUM"] }],
    ["IMPERSONATION", "", [], { reason: "IMPERSONATION", comment: "", locations: [] }],
  ] as const)("a %s report sends the right body", (reason, details, locations, expected) => {
    expect(reportBody(reason, details, locations)).toEqual(expected);
  });

  it("names the Now post only when the report is about it", () => {
    expect(reportBody("UNDERAGE", "x", ["RIGHT_NOW_TEXT"], "p9").rightNowPostId).toBe("p9");
    expect(reportBody("UNDERAGE", "x", ["PROFILE_PHOTO"], "p9").rightNowPostId).toBeUndefined();
  });

  it("reports a Now post alone with its two parts, both when none was chosen", () => {
    expect(nowPostReportBody("UNDERAGE", "x", ["PROFILE_PHOTO"]).locations).toEqual(["RIGHT_NOW_PHOTO", "RIGHT_NOW_TEXT"]);
    expect(nowPostReportBody("UNDERAGE", "x", ["RIGHT_NOW_TEXT", "ALBUM"]).locations).toEqual(["RIGHT_NOW_TEXT"]);
  });
});

describe("trips shown on a profile", () => {
  const now = Date.UTC(2026, 11, 16, 12);
  const day = 86_400_000;
  const trip = (id: string, from: number, to: number | null, showOnProfile = true) => ({ id, placeName: id, startsAt: from, endsAt: to, showOnProfile });
  it.each([
    ["one to come", [trip("a", now + day, now + 3 * day)], ["a"]],
    ["one under way", [trip("a", now - day, now + day)], ["a"]],
    ["one over", [trip("a", now - 3 * day, now - day)], []],
    ["one kept off the profile", [trip("a", now + day, now + 3 * day, false)], []],
    ["soonest first", [trip("late", now + 9 * day, now + 10 * day), trip("soon", now + day, now + 2 * day)], ["soon", "late"]],
  ])("%s", (_, plans, shown) => {
    expect(shownTravelPlans(plans, now).map((p) => p.id)).toEqual(shown);
  });
});

describe("upcoming Now posts on a profile", () => {
  const now = 1_800_000_000_000;
  const hour = 3_600_000;
  const upcoming = (raw: unknown) => readProfile({ id: 1, rightNowUpcoming: raw }).rightNowUpcoming;
  const keys = (current: Record<string, unknown> | null, raw: unknown) => laterNowPosts(current, upcoming(raw), now).map((p) => p.key);

  it.each([
    ["none planned", null, [], []],
    ["not a list", null, { startsAt: now + hour }, []],
    ["without a current post: those still to start, soonest first", null, [{ id: 2, startsAt: now + 5 * hour }, { id: 1, startsAt: now + hour }, { id: 0, startsAt: now - hour }], ["1", "2"]],
    ["only those starting after the current post ends", { expiresAt: now + 2 * hour }, [{ id: 1, startsAt: now + hour }, { id: 2, startsAt: now + 2 * hour }, { id: 3, startsAt: now + 3 * hour }], ["3"]],
    ["the current post's end given in seconds", { expiresAt: (now + 2 * hour) / 1000 }, [{ id: 1, startsAt: (now + hour) / 1000 }, { id: 3, startsAt: (now + 3 * hour) / 1000 }], ["3"]],
    ["a current post without an end counts from now", { text: "up" }, [{ id: 1, startsAt: now + hour }], ["1"]],
    ["entries without a start are left out", null, [{ id: 1 }, "x", null, { postId: "p7", startsAt: now + hour }], ["p7"]],
  ])("%s", (_, current, raw, shown) => {
    expect(keys(current, raw)).toEqual(shown);
  });
});
