import { BadgeCheck, Clock, ShieldAlert } from "lucide-react";
import { useEffect, useMemo } from "react";
import { useTranslation } from "react-i18next";
import { Button, Card, ConfirmDialog, Row, Stack } from "../../../kit";
import { UploadProgressBar } from "../../../kit";
import type { UploadState } from "../../../domain/media-upload";
import { poses, type PoseId, type Verification } from "../poses";
import { SelfieCapture, type Selfie } from "./SelfieCapture";

export function IntroView({ onStart, starting, onNotNow }: { onStart: () => void; starting: boolean; onNotNow: () => void }) {
  const { t } = useTranslation();
  return (
    <Card padding="lg">
      <Stack gap={2}>
        <p className="vf-lead">{t("verification.intro")}</p>
        <ol className="vf-steps">
          <li>{t("verification.step_pose")}</li>
          <li>{t("verification.step_selfie")}</li>
          <li>{t("verification.step_check")}</li>
        </ol>
        <p className="vf-muted">{t("verification.consent")}</p>
        <Row gap={1} justify="end" wrap>
          <Button variant="ghost" onClick={onNotNow}>
            {t("profile_network.not_now")}
          </Button>
          <Button variant="primary" onClick={onStart} loading={starting}>
            {t("verification.start")}
          </Button>
        </Row>
      </Stack>
    </Card>
  );
}

export interface PoseViewProps {
  pose: PoseId;
  selfie?: Selfie;
  onTaken: (selfie: Selfie) => void;
  onRetake: () => void;
  onSend: () => void;
  uploadState: UploadState<unknown>;
}

export function PoseView({ pose, selfie, onTaken, onRetake, onSend, uploadState }: PoseViewProps) {
  const { t } = useTranslation();
  const preview = useMemo(() => (selfie ? URL.createObjectURL(selfie.file) : undefined), [selfie]);
  useEffect(
    () => () => {
      if (preview) URL.revokeObjectURL(preview);
    },
    [preview],
  );
  const sending = uploadState.status === "running";
  return (
    <Card padding="lg">
      <Stack gap={2}>
        <div className="vf-pose" role="group" aria-label={t("verification.show_this_gesture")}>
          <span className="vf-pose-emoji" aria-hidden="true">
            {poses[pose]}
          </span>
          <div>
            <p className="vf-pose-title">{t("verification.show_this_gesture")}</p>
            <p className="vf-pose-text">{t(`verification.pose.${pose}`)}</p>
          </div>
        </div>
        {selfie && preview ? (
          <>
            <img className="vf-selfie" src={preview} alt={t("verification.your_selfie")} />
            {uploadState.status === "running" && <UploadProgressBar progress={uploadState.progress} />}
            <Row gap={1} justify="end" wrap>
              <Button onClick={onRetake} disabled={sending}>
                {t("verification.retake")}
              </Button>
              <Button variant="primary" onClick={onSend} loading={sending}>
                {t("profile_network.send")}
              </Button>
            </Row>
          </>
        ) : (
          <SelfieCapture onTaken={onTaken} />
        )}
      </Stack>
    </Card>
  );
}

export interface StatusViewProps {
  verification: Verification;
  onWithdraw: () => void;
  withdrawing: boolean;
  onTryAgain: () => void;
  starting: boolean;
}

export function StatusView({ verification, onWithdraw, withdrawing, onTryAgain, starting }: StatusViewProps) {
  const { t } = useTranslation();
  const { state } = verification;
  const withdrawLabel = state === "verified" ? t("profile_network.remove_verification") : t("profile_network.withdraw_and_delete_selfie");
  return (
    <Card padding="lg">
      <Stack gap={2}>
        <div className="vf-status" data-state={state}>
          <span className="vf-status-icon" aria-hidden="true">
            {state === "verified" ? <BadgeCheck size={32} /> : state === "pending" ? <Clock size={32} /> : <ShieldAlert size={32} />}
          </span>
          <div>
            <h2 className="vf-status-title">
              {state === "verified"
                ? t("profile_network.your_profile_is_verified")
                : state === "pending"
                  ? t("profile_network.were_checking_your_selfie")
                  : t("profile_network.your_last_selfie_wasnt_confirmed")}
            </h2>
            {state === "rejected" && (
              <p className="vf-muted">
                {t(`verification.reject_reason.${verification.rejectReason ?? "other"}`)} {t("profile_network.you_can_try_again")}
              </p>
            )}
            {state === "pending" && <p className="vf-muted">{t("verification.pending_hint")}</p>}
          </div>
        </div>
        <Row gap={1} justify="end" wrap>
          {state === "rejected" ? (
            <Button variant="primary" onClick={onTryAgain} loading={starting}>
              {t("verification.start")}
            </Button>
          ) : (
            <ConfirmDialog
              trigger={
                <Button variant="danger" loading={withdrawing}>
                  {withdrawLabel}
                </Button>
              }
              title={withdrawLabel}
              description={t("verification.withdraw_confirm")}
              confirmLabel={withdrawLabel}
              cancelLabel={t("verification.cancel")}
              danger
              onConfirm={onWithdraw}
            />
          )}
        </Row>
      </Stack>
    </Card>
  );
}
