import { useQuery } from "@tanstack/react-query";
import { useEffect, useMemo, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { z } from "zod";
import { getSetting, profileDb, setSetting } from "../../../db";
import { ConfirmDialog, EmptyState, ErrorState, Input, Sheet, Skeleton, Tab, TabList, TabPanel, Tabs, Picture } from "../../../kit";
import { makeCaller, pageServiceDeps } from "../../../net/domain";
import { errorText } from "../../../net/errors";
import { fetchExternal } from "../../../net/service";
import type { ChatApi } from "../../../domain/chat/api";
import type { SendInput } from "../../../domain/chat/messages";
import {
  gifMessage,
  gifProviderSchema,
  gifSearchDelayMs,
  readGifs,
  recentGifLimit,
  recentStickerLimit,
  remember,
  searchUrl,
  trendingUrl,
  twoColumns,
  type Gif,
  type GifProvider,
} from "./gifs";

// "GIFs & Stickers": the provider's trending and search results, the service's sticker
// packs and what was sent recently; choosing one and confirming sends it.

interface Sticker {
  id: string;
  url: string;
  name: string;
  packId: string;
}
const stickerSchema = z.looseObject({ id: z.union([z.string(), z.number()]).transform(String), url: z.string(), name: z.string().nullish() });
const packSchema = z.looseObject({
  id: z.union([z.string(), z.number()]).transform(String),
  name: z.string().nullish(),
  stickers: z.array(stickerSchema).nullish(),
});

type Choice = { kind: "gif"; gif: Gif } | { kind: "sticker"; sticker: Sticker };

export interface GifPickerProps {
  api: ChatApi;
  onClose(): void;
  send(input: SendInput): void;
}

async function loadProvider(): Promise<GifProvider> {
  return makeCaller(pageServiceDeps).read(gifProviderSchema, "GET /config/gifs", { failure: "chat.could_not_load_gifs" });
}

export function GifPicker({ api, onClose, send }: GifPickerProps) {
  const { t, i18n } = useTranslation();
  const [tab, setTab] = useState("trending");
  const [query, setQuery] = useState("");
  // The search waits for a pause in typing; an empty field is trending again.
  const [term, setTerm] = useState("");
  const [recentGifs, setRecentGifs] = useState<Gif[]>([]);
  const [recentStickers, setRecentStickers] = useState<Sticker[]>([]);
  const [choice, setChoice] = useState<Choice | null>(null);
  // The provider's address and key live only here, never in a cache that outlives the picker.
  const provider = useRef<Promise<GifProvider> | null>(null);

  const db = useMemo(() => {
    try {
      return profileDb();
    } catch {
      return null;
    }
  }, []);

  useEffect(() => {
    const timer = setTimeout(() => setTerm(query.trim()), gifSearchDelayMs);
    return () => clearTimeout(timer);
  }, [query]);

  const gifQuery = useQuery({
    queryKey: ["chat-gifs", term, i18n.language],
    queryFn: async () => {
      try {
        provider.current ??= loadProvider();
        const p = await provider.current;
        const answer = await fetchExternal(term === "" ? trendingUrl(p) : searchUrl(p, term, i18n.language));
        if (answer.status < 200 || answer.status > 299) throw new Error(`status ${answer.status}`);
        return readGifs(JSON.parse(new TextDecoder().decode(answer.body)));
      } catch (e) {
        provider.current = null;
        console.warn("[gifs] load failed", e instanceof Error ? e.message : e);
        throw e;
      }
    },
    retry: false,
    staleTime: 60_000,
  });
  const gifs = gifQuery.data ?? null;
  const gifError = gifQuery.error ? t(term === "" ? "chat.could_not_load_gifs" : "chat.search_failed") : null;

  const stickerQuery = useQuery({
    queryKey: ["chat-stickers"],
    queryFn: async () =>
      z
        .array(packSchema)
        .parse(await api.getStickerPacks())
        .map((p) => ({
          id: p.id,
          name: p.name ?? "",
          stickers: (p.stickers ?? []).map((s) => ({ id: s.id, url: s.url, name: s.name ?? "", packId: p.id })),
        })),
    staleTime: 30 * 60_000,
    retry: false,
  });
  const packs = stickerQuery.data ?? null;
  const stickerError = stickerQuery.error ? errorText(stickerQuery.error, t("chat.could_not_load_stickers")) : null;

  useEffect(() => {
    if (!db) return;
    void getSetting<Gif[]>(db, "recentGifs").then((v) => setRecentGifs(Array.isArray(v) ? v : []));
    void getSetting<Sticker[]>(db, "recentStickers").then((v) => setRecentStickers(Array.isArray(v) ? v : []));
  }, [db]);

  const offered = useMemo(() => new Set((packs ?? []).flatMap((p) => p.stickers.map((s) => s.id))), [packs]);

  const confirm = () => {
    if (!choice) return;
    if (choice.kind === "gif") {
      const next = remember(recentGifs, choice.gif, recentGifLimit);
      setRecentGifs(next);
      if (db) void setSetting(db, "recentGifs", next).catch(() => {});
      send({ kind: "Giphy", gif: gifMessage(choice.gif) });
    } else {
      const next = remember(recentStickers, choice.sticker, recentStickerLimit);
      setRecentStickers(next);
      if (db) void setSetting(db, "recentStickers", next).catch(() => {});
      send({ kind: "Sticker", stickerId: choice.sticker.id });
    }
    setChoice(null);
    onClose();
  };

  const gifGrid = (list: Gif[]) => (
    <div className="chat-gif-columns">
      {twoColumns(list).map((column, c) => (
        <div key={c} className="chat-gif-column">
          {column.map((g) => (
            <button
              key={g.id}
              type="button"
              className="chat-gif"
              // The tile keeps the picture's shape before it loads, so the columns don't jump
              // and a slow picture can still be chosen.
              style={g.width > 0 && g.height > 0 ? { aspectRatio: `${g.width} / ${g.height}` } : undefined}
              aria-label={t("chat.media_side.gif", { id: g.id })}
              onClick={() => setChoice({ kind: "gif", gif: g })}
            >
              <Picture src={g.grid} alt="" loading="lazy" />
            </button>
          ))}
        </div>
      ))}
    </div>
  );
  const stickerGrid = (list: Sticker[]) => (
    <div className="chat-sticker-grid">
      {list.map((s) => (
        <button key={s.id} type="button" className="chat-sticker" aria-label={s.name || s.id} onClick={() => setChoice({ kind: "sticker", sticker: s })}>
          <Picture src={s.url} alt="" loading="lazy" />
        </button>
      ))}
    </div>
  );

  const recentShown = recentStickers.filter((s) => offered.has(s.id));
  return (
    <Sheet open onOpenChange={(open) => !open && onClose()} title={t("chat.gifs_stickers")} className="chat-gif-picker">
      <Tabs value={tab} onValueChange={setTab}>
        <TabList aria-label={t("chat.gifs_stickers")}>
          <Tab value="trending">{t("chat.trending")}</Tab>
          <Tab value="stickers">{t("chat.stickers_2")}</Tab>
          <Tab value="recent">{t("chat.recent")}</Tab>
        </TabList>
        <TabPanel value="trending">
          <Input
            type="search"
            aria-label={t("chat.media_side.search_gifs")}
            placeholder={t("chat.media_side.search_gifs")}
            value={query}
            onChange={(e) => setQuery(e.target.value)}
          />
          {gifError ? (
            <ErrorState title={gifError} onRetry={() => void gifQuery.refetch()} />
          ) : gifs === null ? (
            <div className="chat-gif-columns" aria-busy="true">
              {[0, 1].map((c) => (
                <div key={c} className="chat-gif-column">
                  <Skeleton height={90} />
                  <Skeleton height={120} />
                </div>
              ))}
            </div>
          ) : (
            gifGrid(gifs)
          )}
        </TabPanel>
        <TabPanel value="stickers">
          {stickerError ? (
            <ErrorState title={stickerError} onRetry={() => void stickerQuery.refetch()} />
          ) : packs === null ? (
            <Skeleton height={120} />
          ) : offered.size === 0 ? (
            <EmptyState title={t("chat.no_stickers_yet")} description={t("chat.new_stickers_will_show_up_here")} />
          ) : (
            stickerGrid(packs.flatMap((p) => p.stickers))
          )}
        </TabPanel>
        <TabPanel value="recent">
          {recentGifs.length === 0 && recentShown.length === 0 ? (
            <EmptyState title={t("chat.nothing_sent_recently")} description={t("chat.gifs_and_stickers_you_send_will")} />
          ) : (
            <>
              {recentGifs.length > 0 && gifGrid(recentGifs)}
              {recentShown.length > 0 && stickerGrid(recentShown)}
            </>
          )}
        </TabPanel>
      </Tabs>
      <ConfirmDialog
        open={choice !== null}
        onOpenChange={(o) => !o && setChoice(null)}
        title={t("chat.send_gif")}
        confirmLabel={t("chat.send")}
        cancelLabel={t("chat.cancel")}
        onConfirm={confirm}
      />
    </Sheet>
  );
}
