import { Video } from "lucide-react";
import { useTranslation } from "react-i18next";
import { IconButton } from "../../kit";
import { startOutgoingCall, type Partner } from "./machine";
import { supportsWebRtc } from "./session";

// The chat header's call button: without WebRTC in the web view it stays, disabled, and
// says why.
export function StartCallButton({ partner }: { partner: Partner }) {
  const { t } = useTranslation();
  const supported = supportsWebRtc();
  return (
    <IconButton
      size="sm"
      label={t("video_call.start_video_call")}
      title={supported ? t("video_call.start_video_call") : t("video_call.platform_unsupported")}
      icon={<Video />}
      disabled={!supported}
      onClick={() => startOutgoingCall(partner)}
    />
  );
}
