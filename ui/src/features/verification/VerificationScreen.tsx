import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { useCallback, useMemo, useState } from "react";
import { useTranslation } from "react-i18next";
import { useNavigate } from "react-router";
import { Banner, Button, Dialog, ErrorState, Screen, Skeleton, Stack, showToast } from "../../kit";
import { ApiProblem } from "../../net/errors";
import { useAuth } from "../../domain/auth/AuthProvider";
import { MediaUploadError, sanitizeFile, useUpload, type UploadProgress } from "../../domain/media-upload";
import { useDomainApi } from "../../domain/useDomainApi";
import { verificationKeys, verificationQueries, makeVerificationApi } from "../../domain/verification/api";
import { IntroView, PoseView, StatusView } from "./components/views";
import type { Selfie } from "./components/SelfieCapture";
import { firstStep, isPose, readVerification, sendOutcome, type PoseId } from "./poses";
import "./verification.css";

type View = { step: "intro" } | { step: "pose"; pose: PoseId; selfie?: Selfie } | { step: "status" };

// Photo verification of the user's own profile: a selfie that shows the gesture asked for,
// sent without its metadata and only with the person's consent.
export default function VerificationScreen() {
  const { t } = useTranslation();
  const navigate = useNavigate();
  const api = useDomainApi(makeVerificationApi);
  const queryClient = useQueryClient();
  const { userId } = useAuth();
  const profileId = userId ?? "";
  const query = useQuery({ ...verificationQueries.mine(api, profileId), refetchOnWindowFocus: true, retry: 1 });
  const verification = useMemo(() => (query.data ? readVerification(query.data) : null), [query.data]);
  const [view, setView] = useState<View | null>(null);
  const [startFailed, setStartFailed] = useState(false);
  const current: View | null = view ?? (verification ? { step: firstStep(verification) } : null);
  const setVerification = useCallback(
    (next: Record<string, unknown>) => queryClient.setQueryData(verificationKeys.mine(profileId), next),
    [queryClient, profileId],
  );

  const start = useMutation({
    mutationFn: () => api.getVerificationPose(),
    onMutate: () => setStartFailed(false),
    onSuccess: (answer) => (isPose(answer.pose) ? setView({ step: "pose", pose: answer.pose }) : setStartFailed(true)),
    onError: () => setStartFailed(true),
  });

  const { refetch } = query;
  const send = useCallback(
    async (selfie: Selfie, onProgress: (p: UploadProgress) => void) => {
      onProgress({ phase: "preparing", percent: 0 });
      const clean = await sanitizeFile(selfie.file, t);
      try {
        return await api.sendVerificationSelfie(new Uint8Array(await clean.arrayBuffer()), {
          contentType: clean.type,
          takenInApp: selfie.takenInApp,
          onUploadProgress: (f) => onProgress({ phase: "uploading", percent: Math.round(f * 95) }),
        });
      } catch (error) {
        // The status changed elsewhere (another device, the team): show it as it is now.
        if (error instanceof ApiProblem && sendOutcome(error.code) === "conflict") {
          setView({ step: "status" });
          void refetch();
        }
        throw error;
      }
    },
    [api, t, refetch],
  );
  const upload = useUpload<Record<string, unknown>, Selfie>(send);
  const failed = upload.state.status === "failed" ? upload.state : null;
  const outcome = failed ? sendOutcome(failed.error instanceof ApiProblem ? failed.error.code : undefined) : null;

  const submit = async (selfie: Selfie) => {
    const answer = await upload.start(selfie);
    if (!answer) return;
    setVerification(answer);
    upload.reset();
    setView({ step: "status" });
  };

  const withdraw = useMutation({
    mutationFn: () => api.withdrawPhotoVerification(),
    onMutate: () => {
      const was = verification?.state;
      setVerification({ ...(query.data ?? {}), state: "none" });
      setView({ step: "intro" });
      return { was };
    },
    onSuccess: (_answer, _vars, context) => {
      if (context?.was === "verified") showToast(t("profile_network.verification_removed"), "success");
    },
    onError: () => {
      showToast(t("profile_network.that_didnt_work_please_try_again"), "error");
      void query.refetch();
    },
  });

  const failureText =
    outcome === "rate_limited"
      ? t("profile_network.youve_tried_a_few_times_today")
      : failed?.error instanceof MediaUploadError
        ? failed.message
        : t("profile_network.that_didnt_work_please_try_again");

  let body;
  if (query.isPending) {
    body = (
      <Stack gap={2} aria-busy="true">
        <Skeleton width="70%" />
        <Skeleton shape="block" height={160} />
      </Stack>
    );
  } else if (query.isError || !verification || !current) {
    body = <ErrorState title={t("profile_network.loading_failed")} onRetry={() => void query.refetch()} retrying={query.isFetching} />;
  } else if (current.step === "status") {
    body = (
      <StatusView
        verification={verification}
        onWithdraw={() => withdraw.mutate()}
        withdrawing={withdraw.isPending}
        onTryAgain={() => start.mutate()}
        starting={start.isPending}
      />
    );
  } else if (current.step === "intro") {
    body = <IntroView onStart={() => start.mutate()} starting={start.isPending} onNotNow={() => void navigate("/settings")} />;
  } else {
    body = (
      <PoseView
        pose={current.pose}
        selfie={current.selfie}
        onTaken={(selfie) => {
          upload.reset();
          setView({ step: "pose", pose: current.pose, selfie });
        }}
        onRetake={() => {
          upload.reset();
          setView({ step: "pose", pose: current.pose });
        }}
        onSend={() => current.selfie && void submit(current.selfie)}
        uploadState={upload.state}
      />
    );
  }

  return (
    <Screen
      title={t("profile_network.photo_verification")}
      data-screen="/settings/verification"
      width="narrow"
      onBack={() => void navigate("/settings")}
      className="vf-screen"
    >
      <Stack gap={2}>
        {body}
        {startFailed && <Banner tone="danger">{t("profile_network.that_didnt_work_please_try_again")}</Banner>}
        {failed && outcome !== "photo_required" && outcome !== "conflict" && current?.step !== "status" && (
          <Banner
            tone="danger"
            action={
              outcome === "rate_limited" ? undefined : (
                <Button size="sm" onClick={() => void upload.retry()}>
                  {t("profile_network.retry")}
                </Button>
              )
            }
          >
            {failureText}
          </Banner>
        )}
      </Stack>
      <Dialog
        open={outcome === "photo_required"}
        onOpenChange={(open) => !open && upload.reset()}
        title={t("profile_network.add_a_face_photo_first")}
        description={t("verification.face_photo_needed")}
        footer={
          <>
            <Button onClick={() => upload.reset()}>{t("profile_network.not_now")}</Button>
            <Button variant="primary" onClick={() => void navigate("/settings/profile-editor")}>
              {t("verification.edit_profile")}
            </Button>
          </>
        }
      />
    </Screen>
  );
}
