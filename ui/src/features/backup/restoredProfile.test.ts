import { describe, expect, it } from "vitest";
import { profileHarness } from "../../db/testing/harness";
import { restoredPhotos, restoredProfileDetails } from "../../db/own";
import {
  applyRestoredPhotos,
  detailsDiffer,
  restoredProfileOffer,
  type RestoredProfileDeps,
} from "./restoredProfile";

const now = 1_800_000_000_000;
const current = {
  displayName: "Sam",
  about: "Runner",
  attributes: { heightCm: 175, tags: ["running"] },
  social: { instagram: "sam.runs" },
  songIds: ["t1"],
  travelPlans: [{ geohash: "u33", startsAt: now + 10, endsAt: now + 20 }],
  media: [{ hash: "h1" }, { hash: "h2" }],
};

describe("whether a restored profile differs from the current one", () => {
  it.each([
    ["the same texts and only groups the profile has", { displayName: "Sam", attributes: { heightCm: 175 } }, false],
    ["another name", { displayName: "Alex" }, true],
    ["an attribute compared as JSON", { attributes: { tags: ["running", "coffee"] } }, true],
    ["a social link the profile lacks", { social: { tiktok: "x" } }, true],
    ["a visibility flag", { visibility: { showAge: false } }, true],
    ["other songs", { songIds: ["t2"] }, true],
    ["the same songs", { songIds: ["t1"] }, false],
    ["a trip already on the profile", { travelPlans: [{ geohash: "u33", startsAt: now + 10, endsAt: now + 20 }] }, false],
    ["a trip that is over", { travelPlans: [{ geohash: "u4", startsAt: now - 20, endsAt: now - 10 }] }, false],
    ["a trip still ahead", { travelPlans: [{ geohash: "u4", startsAt: now + 10, endsAt: now + 20 }] }, true],
  ])("%s", (_, backup, differs) => {
    expect(detailsDiffer(backup, current, now)).toBe(differs);
  });
});

async function setUp(service: { profile: Record<string, unknown>; failUploads?: number } = { profile: current }) {
  const h = await profileHarness();
  await h.db.switchTo("1002");
  const sent: string[] = [];
  const pauses: number[] = [];
  const reports: string[] = [];
  let uploads = 0;
  const deps: RestoredProfileDeps = {
    db: h.db,
    api: {
      getOwnProfile: async () => service.profile,
      patchOwnProfile: async (change) => void sent.push(`patch ${JSON.stringify(change)}`),
      setSongs: async (ids) => void sent.push(`songs ${ids.join(",")}`),
      addTrip: async (trip) => void sent.push(`trip ${String(trip.geohash)}`),
      setProfilePhotos: async (hashes) => void sent.push(`order ${hashes.join(",")}`),
    },
    readFile: async (file) => (file === "gone" ? Promise.reject(new Error("no file")) : new TextEncoder().encode(file)),
    uploadPhoto: async (file) => {
      if ((service.failUploads ?? 0) > uploads++) throw new Error("refused");
      const hash = `new-${await file.text()}`;
      sent.push(`upload ${hash} ${file.type}`);
      return hash;
    },
    report: (id, entry) => void reports.push(`${id} ${entry ? entry.state : "removed"}`),
    now: () => now,
    sleep: async (ms) => void pauses.push(ms),
    random: () => 0.5,
    log: () => {},
  };
  const seed = (details: object | null, photos: [string, string | null, string | null][]) =>
    h.db.write("seed", async (x) => {
      if (details) await x.execute("INSERT INTO restored_profile_details (key, data_json) VALUES ('profile', $1)", [JSON.stringify(details)]);
      for (const [i, [hash, file, uploaded]] of photos.entries())
        await x.execute(
          "INSERT INTO restored_profile_photos (media_hash, position, mime_type, file, uploaded_hash) VALUES ($1, $2, 'image/png', $3, $4)",
          [hash, i, file, uploaded],
        );
    });
  return { h, deps, sent, pauses, reports, seed };
}

describe("the restored profile", () => {
  it("offers nothing, and drops the copy, when it equals the profile as it is", async () => {
    const { h, deps, seed } = await setUp();
    await seed({ displayName: "Sam" }, [["h1", "a", null], ["h2", "b", null]]);
    expect(await restoredProfileOffer(deps)).toBeNull();
    expect(await restoredProfileDetails(h.db)).toBeNull();
    expect(await restoredPhotos(h.db)).toEqual([]);
  });

  it("applies the first five photos in the backup's order, keeping hashes it already has", async () => {
    const { h, deps, sent, pauses, seed } = await setUp();
    await seed(null, [
      ["old-1", "gone", null], // no readable file: skipped
      ["old-2", "two", "up-2"], // uploaded by an interrupted run
      ["h2", "x", null], // the profile has it already
      ["old-4", "four", null],
      ["old-5", "five", null],
      ["old-6", "six", null],
      ["old-7", "seven", null],
    ]);
    const offer = await restoredProfileOffer(deps);
    expect(offer?.photos).toHaveLength(5);
    await applyRestoredPhotos(deps, offer!.photos);
    expect(sent).toEqual(["upload new-four image/png", "upload new-five image/png", "order up-2,h2,new-four,new-five"]);
    // Paced only once a hash is in hand, which here is before every upload.
    expect(pauses).toEqual([8000, 8000]);
    expect(await restoredPhotos(h.db)).toEqual([]);
  });

  it("keeps the photos and reports the task failed when an upload fails, and an uploaded one is not sent twice", async () => {
    const service = { profile: current, failUploads: 1 };
    const { h, deps, sent, reports, seed } = await setUp(service);
    await seed(null, [["old-1", "one", null], ["old-2", "two", null]]);
    const offer = await restoredProfileOffer(deps);
    await expect(applyRestoredPhotos(deps, offer!.photos)).rejects.toThrow("refused");
    expect(reports.at(-1)).toBe("profile_photos failed");
    expect(await restoredPhotos(h.db)).toHaveLength(2);

    const again = await restoredProfileOffer(deps);
    await applyRestoredPhotos(deps, again!.photos);
    expect(sent).toEqual(["upload new-one image/png", "upload new-two image/png", "order new-one,new-two"]);
  });
});
