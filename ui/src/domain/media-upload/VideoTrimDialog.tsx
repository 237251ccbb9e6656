import { useCallback, useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { Button, Dialog, Skeleton } from "../../kit";
import type { EditPlan, TrimPoints } from "./plan";
import { choosePlan, probeVideo } from "./probe";
import { VideoCutter } from "./VideoCutter";

// A picked video shown in the cutter before it goes up anywhere but a chat (whose sheet has
// the cutter of its own): the part kept travels with the file itself, so whichever upload
// takes it next sends that part only. A video whose key frames can't be read goes up whole.

export interface VideoTrimDialogProps {
  file: File;
  // The longest part the destination takes (none when left out).
  maxMs?: number;
  onCancel(): void;
  onConfirm(file: File): void;
}

type Probe = { state: "reading" } | { state: "read"; points: TrimPoints | null };

export function VideoTrimDialog({ file, maxMs, onCancel, onConfirm }: VideoTrimDialogProps) {
  const { t } = useTranslation();
  const [probe, setProbe] = useState<Probe>({ state: "reading" });
  const plan = useRef<EditPlan | null>(null);
  useEffect(() => {
    let live = true;
    void probeVideo(file).then((points) => live && setProbe({ state: "read", points }));
    return () => {
      live = false;
    };
  }, [file]);
  const onPlan = useCallback((next: EditPlan | null) => {
    plan.current = next;
  }, []);

  const confirm = () => {
    if (probe.state === "read" && probe.points) choosePlan(file, plan.current);
    onConfirm(file);
  };

  return (
    <Dialog
      open
      onOpenChange={(open) => !open && onCancel()}
      title={t("media_upload.cut")}
      description={file.name}
      footer={
        <>
          <Button variant="ghost" onClick={onCancel}>
            {t("chat.cancel")}
          </Button>
          <Button variant="primary" disabled={probe.state === "reading"} onClick={confirm}>
            {t("media_upload.upload")}
          </Button>
        </>
      }
    >
      {probe.state === "reading" ? (
        <Skeleton height={180} />
      ) : probe.points ? (
        <VideoCutter file={file} points={probe.points} maxMs={maxMs} onChange={onPlan} />
      ) : (
        <p>{t("media_upload.no_cut")}</p>
      )}
    </Dialog>
  );
}
