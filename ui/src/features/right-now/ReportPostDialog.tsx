import { useQuery } from "@tanstack/react-query";
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { Button, Checkbox, Dialog, Field, RadioGroup, TextArea, showToast } from "../../kit";
import { errorText } from "../../net/errors";
import { nowPostReportBody, reportReasons, type ReportLocation, type ReportReason } from "../../domain/profile/detail";
import type { RightNowApi } from "../../domain/right-now/api";

const postParts: ReportLocation[] = ["RIGHT_NOW_PHOTO", "RIGHT_NOW_TEXT"];

export interface ReportPostDialogProps {
  postId: number | null;
  api: Pick<RightNowApi, "reportRightNowPost" | "getRightNowPostReport">;
  profileId: string;
  onClose: () => void;
}

// Reporting a Now post on its own: a reason, its photo or text (both when neither is ticked)
// and details. A post reported before says so instead of taking a second report.
export function ReportPostDialog({ postId, api, profileId, onClose }: ReportPostDialogProps) {
  const { t } = useTranslation();
  const [reason, setReason] = useState<ReportReason | "">("");
  const [parts, setParts] = useState<ReportLocation[]>([]);
  const [details, setDetails] = useState("");
  const [sending, setSending] = useState(false);
  const earlier = useQuery({
    queryKey: ["right-now-report", profileId, postId],
    queryFn: () => api.getRightNowPostReport(postId!),
    enabled: postId !== null,
    staleTime: 60_000,
  });
  const reported = earlier.data != null;

  const close = () => {
    setReason("");
    setParts([]);
    setDetails("");
    onClose();
  };
  const submit = async () => {
    if (!reason || postId === null) return;
    setSending(true);
    try {
      await api.reportRightNowPost(postId, { ...nowPostReportBody(reason, details, parts) });
      void earlier.refetch();
      showToast(t("profile_details.report_submitted"), "success");
      close();
    } catch (error) {
      showToast(errorText(error, t("profile_details.failed_to_send_report")), "error");
    } finally {
      setSending(false);
    }
  };

  return (
    <Dialog
      open={postId !== null}
      onOpenChange={(open) => !open && close()}
      title={t("right_now.report_post")}
      size="md"
      footer={
        <>
          <Button onClick={close}>{t("right_now.cancel")}</Button>
          <Button variant="danger" disabled={!reason || reported || earlier.isLoading} loading={sending} onClick={() => void submit()}>
            {t("profile_details.report_dialog.send")}
          </Button>
        </>
      }
    >
      {reported ? (
        <p role="status" className="rn-muted">
          {t("profile_details.already_reported")}
        </p>
      ) : (
        <div className="rn-report">
          <RadioGroup
            label={t("profile_details.report_dialog.reason")}
            value={reason}
            onValueChange={(v) => setReason(v as ReportReason)}
            options={reportReasons.map((r) => ({ value: r, label: t(`profile_details.report_dialog.reasons.${r}`) }))}
          />
          <fieldset className="rn-fields">
            <legend>{t("profile_details.report_dialog.where")}</legend>
            {postParts.map((l) => (
              <Checkbox
                key={l}
                label={t(`profile_details.report_dialog.locations.${l}`)}
                checked={parts.includes(l)}
                onCheckedChange={(on) => setParts((now) => (on === true ? [...now, l] : now.filter((x) => x !== l)))}
              />
            ))}
          </fieldset>
          {reason !== "SPAM" && (
            <Field label={t("profile_details.report_dialog.details")}>
              <TextArea value={details} maxLength={1000} rows={3} onChange={(e) => setDetails(e.target.value)} />
            </Field>
          )}
        </div>
      )}
    </Dialog>
  );
}
