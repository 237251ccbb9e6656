import { describe, expect, it } from "vitest";
import { catalogueTable } from "../../net/catalogueTable";
import { ApiProblem } from "../../net/errors";
import { recordingService } from "../../net/recordingService";
import { makeSafetyApi, type SafetyApi } from "./api";

const v1 = (path: string) => `/api/v1${path}`;
const blocked = { items: [{ profileId: 5, name: "x" }, { profileId: "6" }] };

describe("safety calls", () => {
  catalogueTable<SafetyApi>(makeSafetyApi, {
    getBlocks: {
      run: (a) => a.getBlocks(),
      sends: { method: "GET", path: v1("/me/blocks"), query: {} },
      answer: blocked,
      gives: [{ profileId: "5", name: "x" }, { profileId: "6" }],
      failure: "profile_details.block_failed",
    },
    getBlockedProfileIds: {
      run: (a) => a.getBlockedProfileIds(),
      sends: { method: "GET", path: v1("/me/blocks"), query: {} },
      answer: blocked,
      gives: ["5", "6"],
      failure: "profile_details.block_failed",
    },
    getBlockedByProfileIds: {
      run: (a) => a.getBlockedByProfileIds(),
      sends: { method: "GET", path: v1("/me/blocked-by"), query: {} },
      answer: { items: [{ profileId: 8 }] },
      gives: ["8"],
      failure: "profile_details.block_failed",
    },
    blockProfile: {
      run: (a) => a.blockProfile("5"),
      sends: { method: "PUT", path: v1("/profiles/5/block"), query: {} },
      failure: "profile_details.block_failed",
    },
    unblockProfile: {
      run: (a) => a.unblockProfile("5"),
      sends: { method: "DELETE", path: v1("/profiles/5/block"), query: {} },
      failure: "profile_details.unblock_failed",
    },
    unblockAllProfiles: {
      run: (a) => a.unblockAllProfiles(),
      sends: { method: "DELETE", path: v1("/me/blocks"), query: {} },
      failure: "settings_blocked.unblock_all_failed",
    },
    getHiddenProfiles: {
      run: (a) => a.getHiddenProfiles(),
      sends: { method: "GET", path: v1("/me/hides"), query: {} },
      answer: { items: [{ profileId: "9" }] },
      gives: [{ profileId: "9" }],
      failure: "settings_hidden.error_load",
    },
    hideProfile: {
      run: (a) => a.hideProfile("9"),
      sends: { method: "PUT", path: v1("/profiles/9/hide"), query: {} },
      failure: "profile_details.hide_failed",
    },
    unhideProfile: {
      run: (a) => a.unhideProfile("9"),
      sends: { method: "DELETE", path: v1("/profiles/9/hide"), query: {} },
      failure: "profile_details.unhide_failed",
    },
    unhideAllProfiles: {
      run: (a) => a.unhideAllProfiles(),
      sends: { method: "DELETE", path: v1("/me/hides"), query: {} },
      failure: "settings_hidden.unhide_all_failed",
    },
    reportProfile: {
      run: (a) => a.reportProfile("9", { reason: "SPAM", context: "CHAT_MESSAGE" }),
      sends: { method: "PUT", path: v1("/profiles/9/report"), query: {}, body: { reason: "SPAM", context: "CHAT_MESSAGE" } },
      answer: { reason: "SPAM" },
      failure: "profile_details.report.failed",
    },
    getProfileReport: {
      run: (a) => a.getProfileReport("9"),
      sends: { method: "GET", path: v1("/profiles/9/report"), query: {} },
      answer: { reason: "SPAM" },
      gives: { reason: "SPAM" },
      failure: "profile_details.report.failed",
    },
  });

  it("reads a report answered not_found as none, and other refusals as errors", async () => {
    const answering = (status: number, code: string) => makeSafetyApi(recordingService(() => ({ status, body: { code } })).deps);
    await expect(answering(404, "not_found").getProfileReport("9")).resolves.toBeNull();
    await expect(answering(404, "gone").getProfileReport("9")).rejects.toBeInstanceOf(ApiProblem);
  });
});
