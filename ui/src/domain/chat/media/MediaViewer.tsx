import { Heart } from "lucide-react";
import { Reply, Send } from "../../../kit/icons";
import { useEffect, useRef, useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { albumReactionKeysBy, profileDb } from "../../../db";
import { Button, IconButton, Input, PhotoViewer, showToast, type PictureRule } from "../../../kit";
import { errorText } from "../../../net/errors";
import type { SendInput } from "../messages";
import { proxiedAddress } from "../../../media/addresses";
import type { ThreadMessage } from "../messages";
import { reactionInput, reactionKey, replyInput, threadPictures, type ViewerItem } from "./viewerItems";
import "./mediaViewer.css";

// The photo viewer as the chat, the profile page and albums use it: a partner's profile
// photo can be answered, an album item answered or reacted to, and an item is reported
// when it is shown (albums count one view per item per opening).

export interface MediaViewerProps {
  title: string;
  items: readonly ViewerItem[];
  start?: number;
  me: string;
  onClose(): void;
  // Present where answers can go out: replies and reactions are offered then.
  send?: (input: SendInput) => Promise<unknown>;
  onShow?: (item: ViewerItem) => void;
  // More buttons beside the answers (an own album's "Stop Sharing", "Edit album").
  extra?: ReactNode;
  // The media-content rule of the items that carry none: "app" for profile photos,
  // "chat" or "album" for media; the user's own are "off".
  rule?: PictureRule;
}

export function MediaViewer({ title, items, start = 0, me, onClose, send, onShow, extra, rule }: MediaViewerProps) {
  const { t } = useTranslation();
  const [index, setIndex] = useState(start);
  const [replying, setReplying] = useState(false);
  const [text, setText] = useState("");
  const [busy, setBusy] = useState(false);
  const [reacted, setReacted] = useState<ReadonlySet<string>>(new Set());
  const field = useRef<HTMLInputElement>(null);
  const item = items[Math.min(index, items.length - 1)];
  const hasAlbumItems = items.some((i) => i.about?.kind === "album");

  // My earlier reactions are the sent messages kept on this device.
  useEffect(() => {
    if (!hasAlbumItems) return;
    let live = true;
    void (async () => {
      try {
        const keys = await albumReactionKeysBy(profileDb(), me);
        if (live) setReacted((current) => new Set([...current, ...keys]));
      } catch (error) {
        console.warn("[viewer] earlier reactions not read", error);
      }
    })();
    return () => {
      live = false;
    };
  }, [hasAlbumItems, me]);

  const shown = item?.key;
  const report = useRef(onShow);
  useEffect(() => {
    report.current = onShow;
  });
  useEffect(() => {
    if (item) report.current?.(item);
    // Once per item shown, not per render.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [shown]);

  useEffect(() => {
    if (replying) field.current?.focus();
  }, [replying]);

  const about = item?.about;
  const key = about?.kind === "album" ? reactionKey(about) : null;
  const isReacted = key !== null && reacted.has(key);

  const run = async (input: SendInput, done: string, failure: string) => {
    if (!send || busy) return false;
    setBusy(true);
    try {
      await send(input);
      showToast(done, "success");
      return true;
    } catch (error) {
      showToast(errorText(error, failure), "error");
      return false;
    } finally {
      setBusy(false);
    }
  };

  const submitReply = async () => {
    if (!about || text.trim() === "") return;
    if (await run(replyInput(about, text.trim()), t("chat.reply_sent"), t("chat.errors.send_failed"))) {
      setText("");
      setReplying(false);
    }
  };

  const react = async () => {
    if (!about || about.kind !== "album" || isReacted || !key) return;
    if (await run(reactionInput(about), t("chat.reaction_sent"), t("chat.errors.react_failed"))) setReacted((current) => new Set([...current, key]));
  };

  const answers =
    send && about ? (
      replying ? (
        <form
          className="media-viewer-reply"
          onSubmit={(e) => {
            e.preventDefault();
            void submitReply();
          }}
        >
          <Input
            ref={field}
            aria-label={t("photo_viewer.your_reply")}
            placeholder={t("chat.reply_2")}
            maxLength={1000}
            value={text}
            onChange={(e) => setText(e.target.value)}
          />
          <IconButton type="submit" variant="primary" label={t("photo_viewer.send_reply")} icon={<Send />} disabled={text.trim() === ""} loading={busy} />
        </form>
      ) : (
        <>
          <Button variant="secondary" iconStart={<Reply />} onClick={() => setReplying(true)}>
            {t("chat.reply_2")}
          </Button>
          {about.kind === "album" && (
            <Button
              variant={isReacted ? "primary" : "secondary"}
              aria-pressed={isReacted}
              iconStart={<Heart fill={isReacted ? "currentColor" : "none"} />}
              disabled={busy}
              onClick={() => void react()}
            >
              {isReacted ? t("photo_viewer.reacted") : t("chat.react")}
            </Button>
          )}
        </>
      )
    ) : null;

  return (
    <PhotoViewer
      title={title}
      pictures={items.map((i) => ({ key: i.key, src: i.src, alt: i.alt, note: i.note, video: i.video, poster: i.poster, rule: i.rule }))}
      rule={rule}
      index={index}
      onIndexChange={(next) => {
        setIndex(next);
        setReplying(false);
        setText("");
      }}
      onClose={onClose}
      className="media-viewer"
      labels={{
        previous: t("photo_viewer.previous"),
        next: t("photo_viewer.next"),
        position: t("photo_viewer.position", { n: Math.min(index, items.length - 1) + 1, count: items.length }),
      }}
      actions={
        answers || extra ? (
          <>
            {answers}
            {extra}
          </>
        ) : undefined
      }
    />
  );
}

// The thread's pictures as they were when one was opened, starting at that one.
export function ThreadPictures({ messages, start, title, me, onClose }: { messages: readonly ThreadMessage[]; start: string; title: string; me: string; onClose(): void }) {
  const { t } = useTranslation();
  const [list] = useState(() => threadPictures(messages));
  return (
    <MediaViewer
      title={title}
      me={me}
      start={Math.max(0, list.findIndex((m) => m.id === start))}
      items={list.map((m) => ({
        key: m.id,
        src: proxiedAddress(String(m.body?.url)),
        alt: m.senderId === me ? t("photo_viewer.my_photo") : t("photo_viewer.photo_from_name", { name: title }),
        rule: m.senderId === me ? "off" : "chat",
      }))}
      onClose={onClose}
    />
  );
}
