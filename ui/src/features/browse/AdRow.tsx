import { useQuery } from "@tanstack/react-query";
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { callMethod } from "../../net/callMethod";
import { pageServiceDeps } from "../../net/domain";
import { AD_SLOT_MS, adBeforeRow, adContent, adFormat, adRowHeight, adSize, makeAdsApi, webAddress, type AdFormat } from "./ads";
import "./gestures.css";

type AdsApi = ReturnType<typeof makeAdsApi>;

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
  const slot = useQuery({ queryKey: ["grid-ad-slot", format, row], queryFn: () => api.getSlot(format), staleTime: AD_SLOT_MS, gcTime: AD_SLOT_MS, retry: false });
  const ad = slot.data?.ad ?? null;
  const content = adContent(ad);
  const box = useRef<HTMLDivElement>(null);
  const empty = slot.data !== undefined && content === null;

  useEffect(() => {
    if (empty) onEmpty(row);
  }, [empty, onEmpty, row]);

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
            <img src={content.imageUrl} alt={ad.title ?? ""} />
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
