import { queryOptions } from "@tanstack/react-query";
import { makeCaller, record, type ServiceDeps } from "../../net/domain";

// Photo verification: the pose to imitate and the selfie that shows it.

const failure = "verification.errors.failed";

export interface SelfieOptions {
  contentType: string;
  // Taken with the app's own camera: the request is sent signed.
  takenInApp?: boolean;
  onUploadProgress?: (fraction: number) => void;
}

export function makeVerificationApi(deps: ServiceDeps) {
  const { read, send } = makeCaller(deps);
  return {
    getPhotoVerification: () => read(record, "GET /me/verification", { failure }),

    getVerificationPose: () => read(record, "POST /me/verification/pose", { failure }),

    // Sent only once the person agreed; "profile_photo_required" and "rate_limited" keep their codes.
    sendVerificationSelfie: (bytes: Uint8Array, options: SelfieOptions) =>
      read(record, "POST /me/verification", {
        body: bytes,
        contentType: options.contentType,
        takenInApp: options.takenInApp,
        onUploadProgress: options.onUploadProgress,
        query: { consent: "true" },
        failure,
      }),

    withdrawPhotoVerification: () => send("DELETE /me/verification", { failure }),
  };
}

export type VerificationApi = ReturnType<typeof makeVerificationApi>;

export const verificationKeys = {
  mine: (profileId: string | number) => ["photo-verification", profileId] as const,
};

export const verificationQueries = {
  mine: (api: Pick<VerificationApi, "getPhotoVerification">, profileId: string | number) =>
    queryOptions({ queryKey: verificationKeys.mine(profileId), queryFn: () => api.getPhotoVerification(), staleTime: 60_000 }),
};
