import { useQuery, useQueryClient } from "@tanstack/react-query";
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { Button, Dialog, showToast, Picture } from "../../kit";
import { createStore, useStore } from "../../lib/store";
import { callMethod } from "../../net/callMethod";
import { pageServiceDeps } from "../../net/domain";
import { useAuth } from "../../domain/auth/AuthProvider";
import { legalKeys } from "../../domain/legal/api";
import { makeSettingsApi } from "../../domain/settings/api";
import { AD_SLOT_MS, adBeforeRow, adContent, adFormat, adRowHeight, adSize, makeAdsApi, webAddress, type AdFormat } from "./ads";
import "./gestures.css";

type AdsApi = ReturnType<typeof makeAdsApi>;

// The personalised-ads question is put at most once per run of the app: "asked" once any
// slot's answer wanted it, "open" while it shows.
const consentQuestion = createStore<"not-asked" | "open" | "asked">("not-asked");
const askConsent = () => {
  if (consentQuestion.get() === "not-asked") consentQuestion.set("open");
};

const adSlotKey = ["grid-ad-slot"] as const;

// Allow or Decline personalised ads; the answer refreshes the ad rows and the accepted
// agreements, a failed save leaves the question open.
export function AdConsentDialog() {
  const { t } = useTranslation();
  const state = useStore(consentQuestion);
  const client = useQueryClient();
  const { userId } = useAuth();
  const settings = useMemo(() => makeSettingsApi(pageServiceDeps), []);
  const [saving, setSaving] = useState(false);
  const choose = async (personalized: boolean) => {
    setSaving(true);
    try {
      await settings.updateMySettings({ ads: { personalized } });
    } catch {
      showToast(t("browse_page.couldnt_save_your_choice_please_try"), "error");
      return;
    } finally {
      setSaving(false);
    }
    consentQuestion.set("asked");
    void client.invalidateQueries({ queryKey: adSlotKey });
    if (userId) void client.invalidateQueries({ queryKey: legalKeys.accepted(userId) });
  };
  return (
    <Dialog
      open={state === "open"}
      onOpenChange={(open) => !open && consentQuestion.set("asked")}
      title={t("ad_consent.title")}
      description={t("ad_consent.text")}
      size="sm"
      footer={
        <>
          <Button disabled={saving} onClick={() => void choose(false)}>
            {t("browse_gestures.ads_decline")}
          </Button>
          <Button variant="primary" loading={saving} onClick={() => void choose(true)}>
            {t("browse_gestures.ads_allow")}
          </Button>
        </>
      }
    />
  );
}

// The grid's ad rows while the account has them: where they go, how tall each is (an
// empty slot collapses), and each row drawn.
export function useAdRows(enabled: boolean) {
  const api = useMemo(() => makeAdsApi(pageServiceDeps), []);
  const [format] = useState<AdFormat>(() => adFormat(window.innerWidth));
  const [collapsed, setCollapsed] = useState<ReadonlySet<number>>(new Set());
  // Ads already counted as seen in this run.
  const [seen] = useState(() => new Set<string>());
  const collapse = useCallback((row: number) => setCollapsed((s) => (s.has(row) ? s : new Set(s).add(row))), []);
  if (!enabled) return {};
  return {
    insertBefore: adBeforeRow,
    insertHeight: (row: number) => (collapsed.has(row) ? 0 : adRowHeight(format)),
    renderInsert: (row: number) => <AdRow row={row} format={format} api={api} seen={seen} onEmpty={collapse} />,
  };
}

interface AdRowProps {
  row: number;
  format: AdFormat;
  api: AdsApi;
  seen: Set<string>;
  onEmpty: (row: number) => void;
}

function AdRow({ row, format, api, seen, onEmpty }: AdRowProps) {
  const { t } = useTranslation();
  const slot = useQuery({ queryKey: [...adSlotKey, format, row], queryFn: () => api.getSlot(format), staleTime: AD_SLOT_MS, gcTime: AD_SLOT_MS, retry: false });
  const ad = slot.data?.ad ?? null;
  const content = adContent(ad);
  const box = useRef<HTMLDivElement>(null);
  const empty = slot.data !== undefined && content === null;

  useEffect(() => {
    if (empty) onEmpty(row);
  }, [empty, onEmpty, row]);
  useEffect(() => {
    if (slot.data?.askConsent) askConsent();
  }, [slot.data]);

  // Counted once per ad, when at least half of it is in view.
  useEffect(() => {
    const element = box.current;
    if (!element || !ad || !content || seen.has(ad.id) || typeof IntersectionObserver !== "function") return;
    const observer = new IntersectionObserver(
      (entries) => {
        if (!entries.some((e) => e.intersectionRatio >= 0.5) || seen.has(ad.id)) return;
        seen.add(ad.id);
        observer.disconnect();
        void api.sendEvent(ad.id, "impression");
      },
      { threshold: 0.5 },
    );
    observer.observe(element);
    return () => observer.disconnect();
  }, [ad, content, api, seen]);

  if (!content || !ad) return null;
  const size = adSize[format];
  const open = async () => {
    await api.sendEvent(ad.id, "click");
    const link = webAddress(ad.linkUrl);
    if (link) await callMethod("plugin:opener|open_url", { url: link }).catch((e: unknown) => console.warn("[ads] could not open the link:", e));
  };
  return (
    <div className="bw-ad" role="listitem" aria-label={t("browse_page.ad")} data-ad={ad.id}>
      <span className="bw-ad-label" aria-hidden="true">
        {t("browse_page.ad")}
      </span>
      <div ref={box} className="bw-ad-box" style={{ inlineSize: size.width, blockSize: size.height }}>
        {content.kind === "network" ? (
          // Another site's page, kept apart from this one: no shared origin, no referrer, and
          // no cookies unless the person allowed personalised ads.
          <iframe
            title={t("browse_page.ad")}
            src={content.frameUrl}
            sandbox="allow-scripts allow-popups allow-forms"
            referrerPolicy="no-referrer"
            width={size.width}
            height={size.height}
            {...(ad.personalized ? {} : { credentialless: "" })}
          />
        ) : (
          <button type="button" className="bw-ad-image" onClick={() => void open()}>
            <Picture src={content.imageUrl} alt={ad.title ?? ""} />
            {(ad.title || ad.body) && (
              <span className="bw-ad-text">
                {ad.title && <strong>{ad.title}</strong>}
                {ad.body && <span>{ad.body}</span>}
              </span>
            )}
          </button>
        )}
      </div>
    </div>
  );
}
