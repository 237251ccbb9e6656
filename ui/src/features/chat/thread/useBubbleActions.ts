import { useLayoutEffect, useMemo, useRef } from "react";
import type { BubbleActions } from "./MessageBubble";

export type MessageHandlers = Required<Omit<BubbleActions, "openLink">>;

// The bubbles' actions stay the same objects from render to render: memoised rows are
// drawn again only when their message or what they show of the pane changes, never for
// a keystroke in the composer or another row's echo. Each calls the handler the latest
// render made.
export function useBubbleActions(handlers: MessageHandlers, openLink: (url: string) => void) {
  const latest = useRef(handlers);
  useLayoutEffect(() => {
    latest.current = handlers;
  });
  const actions = useMemo<BubbleActions>(
    () => ({
      reply: (m) => latest.current.reply(m),
      edit: (m) => latest.current.edit(m),
      copy: (m) => latest.current.copy(m),
      unsend: (m) => latest.current.unsend(m),
      deleteForMe: (m) => latest.current.deleteForMe(m),
      react: (m) => latest.current.react(m),
      retry: (m) => latest.current.retry(m),
      openLink,
      openAlbum: (m) => latest.current.openAlbum(m),
      openImage: (m) => latest.current.openImage(m),
      openViewLimited: (m) => latest.current.openViewLimited(m),
      addForbiddenKeyword: (m) => latest.current.addForbiddenKeyword(m),
      addToSavedPhrases: (m) => latest.current.addToSavedPhrases(m),
    }),
    [openLink],
  );
  const translatableActions = useMemo<BubbleActions>(() => ({ ...actions, translate: (m) => latest.current.translate(m) }), [actions]);
  return { actions, translatableActions };
}
