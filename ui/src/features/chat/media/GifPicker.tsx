import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { z } from "zod";
import { getSetting, profileDb, setSetting } from "../../../db";
import { ConfirmDialog, EmptyState, ErrorState, Input, Sheet, Skeleton, Tab, TabList, TabPanel, Tabs } from "../../../kit";
import { makeCaller, pageServiceDeps } from "../../../net/domain";
import { errorText } from "../../../net/errors";
import { fetchExternal } from "../../../net/service";
import type { ChatApi } from "../api";
import type { SendInput } from "../thread/messages";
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
  const [gifs, setGifs] = useState<Gif[] | null>(null);
  const [gifError, setGifError] = useState<string | null>(null);
  const [packs, setPacks] = useState<{ id: string; name: string; stickers: Sticker[] }[] | null>(null);
  const [stickerError, setStickerError] = useState<string | null>(null);
  const [recentGifs, setRecentGifs] = useState<Gif[]>([]);
  const [recentStickers, setRecentStickers] = useState<Sticker[]>([]);
  const [choice, setChoice] = useState<Choice | null>(null);
  const provider = useRef<Promise<GifProvider> | null>(null);
  const turn = useRef(0);

  const db = useMemo(() => {
    try {
      return profileDb();
    } catch {
      return null;
    }
  }, []);

  const fetchGifs = useCallback(
    async (text: string) => {
      const mine = ++turn.current;
      setGifs(null);
      setGifError(null);
      try {
        provider.current ??= loadProvider();
        const p = await provider.current;
        const url = text === "" ? trendingUrl(p) : searchUrl(p, text, i18n.language);
        const answer = await fetchExternal(url);
        if (answer.status < 200 || answer.status > 299) throw new Error(`status ${answer.status}`);
        if (mine === turn.current) setGifs(readGifs(JSON.parse(new TextDecoder().decode(answer.body))));
      } catch (e) {
        provider.current = null;
        console.warn("[gifs] load failed", e instanceof Error ? e.message : e);
        if (mine === turn.current) setGifError(t(text === "" ? "chat.could_not_load_gifs" : "chat.search_failed"));
      }
    },
    [i18n.language, t],
  );

  // One request per pause in typing; an empty field is trending again.
  const first = useRef(true);
  useEffect(() => {
    if (first.current) {
      first.current = false;
      void fetchGifs("");
      return;
    }
    const text = query.trim();
    const timer = setTimeout(() => void fetchGifs(text), gifSearchDelayMs);
    return () => clearTimeout(timer);
  }, [query, fetchGifs]);

  const loadStickers = useCallback(async () => {
    setStickerError(null);
    try {
      const raw = z.array(packSchema).parse(await api.getStickerPacks());
      setPacks(
        raw.map((p) => ({
          id: p.id,
          name: p.name ?? "",
          stickers: (p.stickers ?? []).map((s) => ({ id: s.id, url: s.url, name: s.name ?? "", packId: p.id })),
        })),
      );
    } catch (e) {
      setStickerError(errorText(e, t("chat.could_not_load_stickers")));
    }
  }, [api, t]);
  useEffect(() => {
    void loadStickers();
  }, [loadStickers]);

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
            <button key={g.id} type="button" className="chat-gif" aria-label={t("chat.media_side.gif", { id: g.id })} onClick={() => setChoice({ kind: "gif", gif: g })}>
              <img src={g.grid} alt="" loading="lazy" />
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
          <img src={s.url} alt="" loading="lazy" />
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
            <ErrorState title={gifError} onRetry={() => void fetchGifs(query.trim())} />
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
            <ErrorState title={stickerError} onRetry={() => void loadStickers()} />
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
