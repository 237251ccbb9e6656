import { RotateCw } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { useNavigate } from "react-router";
import { Banner, Button, Screen, SettingsRow, SettingsSection, Skeleton, Switch, VisuallyHidden, showToast, useKitTexts } from "../../kit";
import { useHighlight } from "../../kit/useHighlight";
import { useDomainApi } from "../../domain/useDomainApi";
import { mirrorPush, makeSettingsApi } from "../../domain/settings/api";
import { localPushSettings, resolvedPush, type ResolvedPush } from "../../domain/settings/pushDefaults";
import { foregroundEnabled, setForegroundEnabled } from "./switches";
import "../settings/settings.css";
import "./notifications.css";

type Kind = keyof ResolvedPush;

// The activity kinds, each with its row (the settings search points at it) and its texts.
const activityKinds = [
  ["favorite", "notif-favorite-online", "notifications_page.push_settings.favoritePushNotification", "notifications_page.push_settings.favoritePushNotification_desc"],
  ["mediaRecipient", "notif-media-recipient-online", "notifications_page.push_settings.mediaRecipientPushNotification", "notifications_page.push_settings.mediaRecipientPushNotification_desc"],
  ["tapped", "notif-tapped-online", "notifications_page.push_settings.tappedPushNotification", "notifications_page.push_settings.tappedPushNotification_desc"],
  ["unreadChats", "notif-unread-chats", "notifications_page.push_settings.unreadChatsPushNotification", "notifications_page.push_settings.unreadChatsPushNotification_desc"],
  ["viewedProfile", "notif-viewed-profile", "notifications_page.push_settings.viewedProfilePushNotification", "notifications_page.push_settings.viewedProfilePushNotification_desc"],
  ["albumUpdates", "notif-album-updates", "notifications_page.push_settings.albumUpdatesPushNotification", "notifications_page.push_settings.albumUpdatesPushNotification_desc"],
  ["blocked", "notif-blocked", "notifications_page.push_settings.blockedPushNotification", "notifications_page.push_settings.blockedPushNotification_desc"],
] as const satisfies readonly (readonly [Kind, string, string, string])[];

type Load = "loading" | "ready" | "failed";

// "/settings/notifications": the service's push switches (kept on the device as well,
// where the in-app notifications read them) and the device's own in-app switch.
export default function NotificationsScreen() {
  const { t } = useTranslation();
  const kitTexts = useKitTexts();
  const navigate = useNavigate();
  const api = useDomainApi(makeSettingsApi);
  const [values, setValues] = useState<ResolvedPush>(localPushSettings);
  const [load, setLoad] = useState<Load>("loading");
  const [attempt, setAttempt] = useState(0);
  const [inApp, setInApp] = useState(foregroundEnabled);
  // The latest change: an older failure must not undo a newer choice.
  const changes = useRef(0);
  useHighlight();

  useEffect(() => {
    let live = true;
    api.getPushSettings().then(
      (push) => {
        if (!live) return;
        setValues(resolvedPush(push));
        setLoad("ready");
      },
      (error: unknown) => {
        console.warn("[notification-settings] not loaded", error);
        if (!live) return;
        setValues(localPushSettings());
        setLoad("failed");
      },
    );
    return () => {
      live = false;
    };
  }, [api, attempt]);

  const change = (kind: Kind, on: boolean) => {
    const before = values;
    const after = { ...values, [kind]: on };
    const serial = ++changes.current;
    setValues(after);
    mirrorPush(after);
    api.updatePushSettings({ [kind]: on }).then(
      (push) => {
        if (serial === changes.current) setValues(resolvedPush(push));
      },
      (error: unknown) => {
        console.warn("[notification-settings] not saved", error);
        showToast(t("push_notifications.couldnt_save_notification_setting"), "error");
        if (serial !== changes.current) return;
        setValues(before);
        mirrorPush(before);
      },
    );
  };

  const serviceSwitch = (kind: Kind, id: string, label: string, description?: string) => (
    <SettingsRow key={kind} id={id}>
      <Switch label={label} description={description} checked={values[kind]} onCheckedChange={(on) => change(kind, on)} />
    </SettingsRow>
  );

  return (
    <Screen
      title={t("settings_search.notifications")}
      data-screen="/settings/notifications"
      onBack={() => void navigate("/settings")}
    >
      <p className="notif-subtitle">{t("push_notifications.choose_which_notifications_you_get_and")}</p>
      {load === "loading" && (
        <div className="notif-loading" role="status" aria-busy="true">
          <VisuallyHidden>{t("push_notifications.loading")}</VisuallyHidden>
          <Skeleton height={48} shape="block" />
          <Skeleton height={48} shape="block" />
          <Skeleton height={48} shape="block" />
        </div>
      )}
      {/* The switches below still show what this device keeps: the failure is a notice
          above them with its retry, not a page-sized error over a list that looks loaded. */}
      {load === "failed" && (
        <Banner
          tone="danger"
          className="notif-failed"
          title={t("push_notifications.couldnt_load_notification_settings")}
          action={
            <Button
              size="sm"
              variant="secondary"
              iconStart={<RotateCw size={16} />}
              onClick={() => {
                setLoad("loading");
                setAttempt((n) => n + 1);
              }}
            >
              {kitTexts.retry}
            </Button>
          }
        />
      )}
      {load !== "loading" && (
        <>
          <SettingsSection title={t("notifications_page.section_messages")}>
            {serviceSwitch("chat", "notif-chat-enabled", t("push_notifications.message_notifications"))}
            {serviceSwitch("messagePreview", "notif-message-preview", t("push_notifications.message_previews"))}
            {serviceSwitch("tap", "notif-taps-enabled", t("push_notifications.tap_notifications"))}
            <SettingsRow id="notif-foreground">
              <Switch
                label={t("push_notifications.in_app_notifications")}
                checked={inApp}
                onCheckedChange={(on) => {
                  setForegroundEnabled(on);
                  setInApp(on);
                }}
              />
            </SettingsRow>
          </SettingsSection>
          <SettingsSection title={t("notifications_page.section_activity")}>
            {activityKinds.map(([kind, id, label, description]) => serviceSwitch(kind, id, t(label), t(description)))}
          </SettingsSection>
        </>
      )}
    </Screen>
  );
}
