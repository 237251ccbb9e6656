import { z } from "zod";

// The GIF provider: where it is and its key come from the service's configuration for the
// signed-in account (never from this code), the requests go through the native
// `fetch_external`, and its answers are read down to what a message needs.

export const gifSearchDelayMs = 400;
export const gifLimit = 50;
export const recentGifLimit = 20;
export const recentStickerLimit = 24;

export const gifProviderSchema = z.looseObject({
  baseUrl: z.string().min(1),
  apiKey: z.string().min(1),
});
export type GifProvider = z.output<typeof gifProviderSchema>;

// encodeURIComponent leaves !'()* alone; the provider wants !'()~ escaped as well.
export function encodeQueryValue(value: string): string {
  return encodeURIComponent(value).replace(/[!'()~]/g, (c) => `%${c.charCodeAt(0).toString(16).toUpperCase()}`);
}

export function languageOf(locale: string | undefined): string {
  const lang = (locale ?? "").split(/[-_]/)[0]?.toLowerCase();
  return lang && /^[a-z]{2,3}$/.test(lang) ? lang : "en";
}

function joinPath(base: string, path: string): string {
  return `${base.replace(/\/+$/, "")}${path}`;
}

export function trendingUrl(p: GifProvider): string {
  return `${joinPath(p.baseUrl, "/trending")}?api_key=${encodeQueryValue(p.apiKey)}&limit=${gifLimit}&rating=r`;
}

export function searchUrl(p: GifProvider, query: string, locale: string | undefined): string {
  return (
    `${joinPath(p.baseUrl, "/search")}?api_key=${encodeQueryValue(p.apiKey)}&q=${encodeQueryValue(query)}` +
    `&limit=${gifLimit}&offset=0&rating=r&lang=${languageOf(locale)}`
  );
}

export interface Gif {
  id: string;
  url: string;
  still: string;
  preview: string;
  grid: string;
  width: number;
  height: number;
}

type Variants = Record<string, { url?: unknown; webp?: unknown; width?: unknown; height?: unknown } | undefined>;

const urlOf = (images: Variants, name: string): string | null => {
  const u = images[name]?.url;
  return typeof u === "string" && u !== "" ? u : null;
};

const size = (v: unknown): number => (typeof v === "number" ? v : typeof v === "string" ? Number(v) || 0 : 0);

// One result; none without an id or an address.
export function readGif(raw: unknown): Gif | null {
  if (typeof raw !== "object" || raw === null) return null;
  const r = raw as { id?: unknown; images?: unknown };
  const gifId = typeof r.id === "string" || typeof r.id === "number" ? String(r.id) : "";
  const images = (typeof r.images === "object" && r.images !== null ? r.images : {}) as Variants;
  const url = urlOf(images, "original") ?? urlOf(images, "downsized_large") ?? urlOf(images, "fixed_height");
  if (!gifId || !url) return null;
  const fixedWebp = images.fixed_height?.webp;
  return {
    id: gifId,
    url,
    still: urlOf(images, "original_still") ?? urlOf(images, "fixed_height_still") ?? url,
    preview: urlOf(images, "fixed_height_small") ?? urlOf(images, "fixed_height") ?? url,
    grid: typeof fixedWebp === "string" && fixedWebp !== "" ? fixedWebp : (urlOf(images, "fixed_height") ?? url),
    width: size(images.original?.width),
    height: size(images.original?.height),
  };
}

export function readGifs(body: unknown): Gif[] {
  const data = typeof body === "object" && body !== null ? (body as { data?: unknown }).data : undefined;
  return Array.isArray(data) ? data.map(readGif).filter((g): g is Gif => g !== null) : [];
}

// Two columns filled alternately.
export function twoColumns<T>(items: readonly T[]): [T[], T[]] {
  const left: T[] = [];
  const right: T[] = [];
  items.forEach((item, i) => (i % 2 === 0 ? left : right).push(item));
  return [left, right];
}

// Newest first, one per id, at most `limit`.
export function remember<T extends { id: string }>(list: readonly T[], item: T, limit: number): T[] {
  return [item, ...list.filter((x) => x.id !== item.id)].slice(0, limit);
}

export function gifMessage(g: Gif) {
  return { id: g.id, urlPath: g.url, stillPath: g.still, previewPath: g.preview, width: g.width, height: g.height };
}
