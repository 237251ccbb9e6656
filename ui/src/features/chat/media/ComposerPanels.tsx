import { useQueryClient } from "@tanstack/react-query";
import { Activity, memo, useEffect, useLayoutEffect, useRef, useState } from "react";
import { createStore, useStore, type Store } from "../../../lib/store";
import type { ChatApi } from "../../../domain/chat/api";
import type { SendInput, ThreadMessage } from "../../../domain/chat/messages";
import { usePreferences } from "../../../prefs/PreferencesProvider";
import { DrawerSheet, preloadDrawerPictures, useDrawerHeld, type DrawerSheetProps } from "./DrawerSheet";
import { GifPicker } from "./GifPicker";
import type { ThreadSide } from "../../../domain/chat/media/useChatMedia";

// The sheets the composer opens beside the conversation. Which one is open lives in a
// store of the pane's own that only these sheets watch: opening one leaves the thread,
// with its thousands of rows, as it was drawn.

export type ComposerPanel = "drawer" | "gifs" | null;

// The pane's switch for its sheets, kept for the pane's life.
export function useComposerPanel(): Store<ComposerPanel> {
  const [panel] = useState(() => createStore<ComposerPanel>(null));
  return panel;
}

export interface ComposerPanelsProps {
  panel: Store<ComposerPanel>;
  api: ChatApi;
  thread: ThreadSide;
  replyTo: ThreadMessage | null;
  // What the drawer sent went out as the reply.
  onDrawerSent(): void;
  // The drawer's Albums tab shares into this chat.
  albums: DrawerSheetProps["albums"];
  send(input: SendInput): void;
}

export function ComposerPanels({ panel, api, thread, replyTo, onDrawerSent, albums, send }: ComposerPanelsProps) {
  const client = useQueryClient();
  const byFrequency = usePreferences().sortDrawerMediaByFrequency;
  const { conversationId } = thread;
  const drawerOf = useRef({ client, conversationId, byFrequency });
  useLayoutEffect(() => {
    drawerOf.current = { client, conversationId, byFrequency };
  });
  // The drawer's first pictures are asked for in the press itself, before the sheet is
  // drawn. Subscribed in a layout effect, and once for the switch, this runs ahead of the
  // watch below (React subscribes that one after layout effects): the pictures' requests
  // go out first rather than after the whole first render.
  useLayoutEffect(
    () =>
      panel.subscribe((next) => {
        const d = drawerOf.current;
        if (next === "drawer") preloadDrawerPictures(d.client, d.conversationId, d.byFrequency);
      }),
    [panel],
  );
  const open = useStore(panel);
  // Until the drawer's first opening in this pane it is drawn ahead, out of sight, once its
  // list is in: the first opening then only shows a sheet already built instead of running
  // the sheet's and tabs' code for the first time in the press. Later openings draw it
  // anew, so each starts as a fresh sheet.
  const held = useDrawerHeld(conversationId);
  const [opened, setOpened] = useState(false);
  if (open === "drawer" && !opened) setOpened(true);
  const ahead = held && !opened;
  // Its first screen's pictures too, once the page is idle: the media proxy's answers are
  // kept, so the first opening finds them in rather than waiting on the proxy.
  useEffect(() => {
    if (!ahead) return;
    const idle = requestIdleCallback(() => {
      const d = drawerOf.current;
      preloadDrawerPictures(d.client, d.conversationId, d.byFrequency);
    });
    return () => cancelIdleCallback(idle);
  }, [ahead]);
  const drawer = open === "drawer" || ahead;
  const close = () => panel.set(null);
  return (
    <>
      {drawer && (
        <Drawer
          shown={open === "drawer"}
          api={api}
          thread={thread}
          replyTo={replyTo}
          faceOnly={false}
          albums={{
            ...albums,
            // The album message the service adds shows in the chat once the drawer is down.
            onShared: () => {
              albums.onShared();
              close();
            },
          }}
          onClose={close}
          onSent={() => {
            onDrawerSent();
            close();
          }}
        />
      )}
      {open === "gifs" && <GifPicker api={api} onClose={close} send={send} />}
    </>
  );
}

// Out of sight, the drawer keeps what it was drawn with: the pane draws again on every
// keystroke, and a hidden sheet need not follow it. Shown, it is drawn with the pane's
// current props before any of its effects run.
const Drawer = memo(
  function Drawer({ shown, ...sheet }: DrawerSheetProps & { shown: boolean }) {
    return (
      <Activity mode={shown ? "visible" : "hidden"}>
        <DrawerSheet {...sheet} />
      </Activity>
    );
  },
  (before, after) => !before.shown && !after.shown,
);
