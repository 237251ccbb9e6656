import { useState } from "react";
import { useTranslation } from "react-i18next";
import { Button, Checkbox, Dialog, Field, RadioGroup, TextArea, showToast } from "../../kit";
import { errorText } from "../../net/errors";
import { reportBody, reportLocations, reportReasons, type ReportBody, type ReportLocation, type ReportReason } from "../../domain/profile/detail";

export interface ReportDialogProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  name: string;
  rightNowPostId: string | null;
  send: (body: ReportBody) => Promise<unknown>;
}

// Reporting a profile: a reason, where it happened, and details in the person's words.
export function ReportDialog({ open, onOpenChange, name, rightNowPostId, send }: ReportDialogProps) {
  const { t } = useTranslation();
  const [reason, setReason] = useState<ReportReason | "">("");
  const [locations, setLocations] = useState<ReportLocation[]>([]);
  const [details, setDetails] = useState("");
  const [sending, setSending] = useState(false);

  const submit = async () => {
    if (!reason) return;
    setSending(true);
    try {
      await send(reportBody(reason, details, locations, rightNowPostId));
      showToast(`${t("profile_details.report_submitted")} ${t("profile_details.report_dialog.block_hint")}`, "success", 6000);
      onOpenChange(false);
      setReason("");
      setLocations([]);
      setDetails("");
    } catch (error) {
      showToast(errorText(error, t("profile_details.failed_to_send_report")), "error");
    } finally {
      setSending(false);
    }
  };

  return (
    <Dialog
      open={open}
      onOpenChange={onOpenChange}
      title={t("profile_details.report_dialog.title", { name })}
      size="md"
      footer={
        <>
          <Button onClick={() => onOpenChange(false)}>{t("common.cancel")}</Button>
          <Button variant="danger" disabled={!reason} loading={sending} onClick={() => void submit()}>
            {t("profile_details.report_dialog.send")}
          </Button>
        </>
      }
    >
      <div className="pf-report">
        <RadioGroup
          label={t("profile_details.report_dialog.reason")}
          value={reason}
          onValueChange={(v) => setReason(v as ReportReason)}
          options={reportReasons.map((r) => ({ value: r, label: t(`profile_details.report_dialog.reasons.${r}`) }))}
        />
        {reason !== "SPAM" && (
          <>
            <fieldset className="pf-report-where">
              <legend className="k-label">{t("profile_details.report_dialog.where")}</legend>
              {reportLocations.map((l) => (
                <Checkbox
                  key={l}
                  label={t(`profile_details.report_dialog.locations.${l}`)}
                  checked={locations.includes(l)}
                  onCheckedChange={(on) => setLocations((now) => (on === true ? [...now, l] : now.filter((x) => x !== l)))}
                />
              ))}
            </fieldset>
            <Field label={t("profile_details.report_dialog.details")}>
              <TextArea value={details} maxLength={1000} rows={3} onChange={(e) => setDetails(e.target.value)} />
            </Field>
          </>
        )}
      </div>
    </Dialog>
  );
}
