import { describe, expect, it } from "vitest";
import { catalogueTable } from "../../net/catalogueTable";
import { recordingService } from "../../net/recordingService";
import { makeVerificationApi, type VerificationApi } from "./api";

const selfie = new Uint8Array([1, 2, 3]);
const failure = "verification.errors.failed";

describe("verification calls", () => {
  catalogueTable<VerificationApi>(makeVerificationApi, {
    getPhotoVerification: {
      run: (a) => a.getPhotoVerification(),
      sends: { method: "GET", path: "/api/v1/me/verification", query: {} },
      answer: { state: "none" },
      gives: { state: "none" },
      failure,
    },
    getVerificationPose: {
      run: (a) => a.getVerificationPose(),
      sends: { method: "POST", path: "/api/v1/me/verification/pose", query: {} },
      answer: { pose: "thumbs-up" },
      failure,
    },
    sendVerificationSelfie: {
      run: (a) => a.sendVerificationSelfie(selfie, { contentType: "image/jpeg", takenInApp: true }),
      sends: {
        method: "POST",
        path: "/api/v1/me/verification",
        query: { consent: "true" },
        raw: selfie,
        contentType: "image/jpeg",
        signed: true,
      },
      answer: { state: "pending" },
      failure,
    },
    "sendVerificationSelfie from a file": {
      run: (a) => a.sendVerificationSelfie(selfie, { contentType: "image/png" }),
      sends: { method: "POST", path: "/api/v1/me/verification", query: { consent: "true" }, raw: selfie, contentType: "image/png" },
      answer: { state: "pending" },
      failure,
    },
    withdrawPhotoVerification: {
      run: (a) => a.withdrawPhotoVerification(),
      sends: { method: "DELETE", path: "/api/v1/me/verification", query: {} },
      failure,
    },
  });

  it.each(["profile_photo_required", "rate_limited"])("keeps the code %s for the screen to branch on", async (code) => {
    const { deps } = recordingService(() => ({ status: 409, body: { code } }));
    await expect(makeVerificationApi(deps).sendVerificationSelfie(selfie, { contentType: "image/jpeg" })).rejects.toMatchObject({
      code,
      message: failure,
    });
  });
});
