import { useEffect } from "react";
import { useQueryClient } from "@tanstack/react-query";
import { insideShell } from "../../bridge/shell";
import { contactStatusDb, profileDb } from "../../db";
import { pageServiceDeps } from "../../net/domain";
import { makeSafetyApi } from "../../domain/safety/api";
import { makeChatApi } from "../../domain/chat/api";
import { ChatSession } from "./chatSession";
import { NicknameSync, nicknameSync } from "../../domain/chat/nicknames";
import { clearPageIndex, indexMessages } from "./search/search";
import i18next from "i18next";

// Mounted while a profile is signed in and its settings are ready: one chat session per
// profile, replaced on every switch and stopped at sign-out.
let current: ChatSession | null = null;

export function currentChatSession(): ChatSession | null {
  return current;
}

export function ChatRealtime({ userId, settingsReady }: { userId: string | null; settingsReady: boolean }) {
  const queryClient = useQueryClient();
  useEffect(() => {
    if (!userId || !settingsReady || !insideShell()) return;
    const db = profileDb();
    let session: ChatSession | null = null;
    let nicknames: NicknameSync | null = null;
    // Messages arriving while the page runs join the search's page index.
    const onReceived = (e: Event) => {
      const m = (e as CustomEvent<Parameters<typeof indexMessages>[0][number]>).detail;
      if (m && typeof m.id === "string")
        indexMessages([m], { album: i18next.t("chat.shared_an_album"), image: i18next.t("chat.shared_an_image") });
    };
    window.addEventListener("tz:chat-message-received", onReceived);
    let live = true;
    // The profile database follows the signed-in user; the session starts on its file.
    void db.switchTo(userId).then(
      () => {
        if (!live) return;
        session = new ChatSession({
          me: userId,
          db,
          contacts: contactStatusDb(),
          api: makeChatApi(pageServiceDeps),
          safety: makeSafetyApi(pageServiceDeps),
          invalidate: (key) => void queryClient.invalidateQueries({ queryKey: [key] }),
          isCurrent: () => live,
        });
        current = session;
        session.start();
        nicknames = new NicknameSync({ me: userId, contacts: contactStatusDb(), db, api: makeChatApi(pageServiceDeps), isCurrent: () => live });
        nicknameSync.set(nicknames);
        nicknames.start();
      },
      (error: unknown) => console.warn("[chat] profile database not ready", error),
    );
    return () => {
      live = false;
      window.removeEventListener("tz:chat-message-received", onReceived);
      clearPageIndex();
      session?.stop();
      if (current === session) current = null;
      nicknames?.stop();
      if (nicknameSync.get() === nicknames) nicknameSync.set(null);
    };
  }, [userId, settingsReady, queryClient]);
  return null;
}
