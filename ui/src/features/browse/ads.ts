import { z } from "zod";
import { makeCaller, type ServiceDeps } from "../../net/domain";

// The grid's ad rows: where they stand, what the service offers for a slot, and the two
// events it counts.

export const AD_SLOT_MS = 10 * 60_000;

// Before card row 3 and then before every seventh row: 3, 10, 17, …
export const adBeforeRow = (row: number) => row >= 3 && (row - 3) % 7 === 0;

export type AdFormat = "mobile" | "desktop";
export const adFormat = (windowWidth: number): AdFormat => (windowWidth < 640 ? "mobile" : "desktop");
export const adSize = { mobile: { width: 320, height: 100 }, desktop: { width: 970, height: 250 } } as const;
// The "Ad" label above the ad and the padding around both.
export const AD_LABEL_PX = 16;
export const AD_PADDING_PX = 12;
export const adRowHeight = (format: AdFormat) => adSize[format].height + AD_LABEL_PX + 2 * AD_PADDING_PX;

const text = z.string().nullish();
const adSchema = z.looseObject({
  id: z.union([z.string(), z.number()]).transform(String),
  kind: z.string().nullish(),
  frameUrl: text,
  imageUrl: text,
  linkUrl: text,
  title: text,
  body: text,
  personalized: z.boolean().nullish(),
});
const slotSchema = z.looseObject({ ad: adSchema.nullish(), askConsent: z.boolean().nullish() });

export type Ad = z.output<typeof adSchema>;
export interface AdSlot {
  ad: Ad | null;
  askConsent: boolean;
}

// Only web addresses are framed or opened; anything else in an answer shows nothing.
export const webAddress = (value: string | null | undefined): string | null => {
  if (!value) return null;
  try {
    const url = new URL(value);
    return url.protocol === "https:" || url.protocol === "http:" ? url.toString() : null;
  } catch {
    return null;
  }
};

// What a slot shows: a frame of another site, an image, or nothing (the row collapses).
export function adContent(ad: Ad | null): { kind: "network"; frameUrl: string } | { kind: "image"; imageUrl: string } | null {
  if (!ad) return null;
  const frame = webAddress(ad.frameUrl);
  if (ad.kind === "network") return frame ? { kind: "network", frameUrl: frame } : null;
  const image = webAddress(ad.imageUrl);
  return image ? { kind: "image", imageUrl: image } : null;
}

export function makeAdsApi(deps: ServiceDeps) {
  const { read, send } = makeCaller(deps);
  return {
    // A failed ask is an empty slot.
    getSlot: async (format: AdFormat): Promise<AdSlot> => {
      try {
        const answer = await read(slotSchema, "GET /ads/slot", { query: { format } });
        return { ad: answer.ad ?? null, askConsent: answer.askConsent === true };
      } catch {
        return { ad: null, askConsent: false };
      }
    },
    sendEvent: (adId: string, type: "impression" | "click") =>
      send("POST /ads/{id}/events", { params: { id: adId }, body: { type } }).catch((error: unknown) => console.warn("[ads] event not sent", error)),
  };
}
