import { useEffect } from "react";
import { useQueryClient } from "@tanstack/react-query";
import { addResultScanner } from "../net/callMethod";
import { insideShell, invoke } from "../bridge/shell";
import { deleteMessage, profileDb } from "../db";
import { isOffline } from "../net/connectivity";
import { collectExplicitHashes } from "../net/explicitMedia";
import { directSenders, OutboxQueues } from "./outbox";
import { bindQueryOnlineState, startOfflineProbe } from "./probe";
import { startReconnectHandler } from "./reconnect";
import { SavedAnswers } from "./savedAnswers";
import { profileOfflineStore, profileOutbox } from "./store";

declare const __APP_VERSION__: string;

// The signed-in profile's queues, for the chat and the profile screens to write into.
let queues: OutboxQueues | null = null;
export function outboxQueues(): OutboxQueues | null {
  return queues;
}

async function buildStamp(): Promise<string> {
  const fallback = typeof __APP_VERSION__ === "string" ? __APP_VERSION__ : "development";
  try {
    const hash = await invoke("app_commit_hash");
    return typeof hash === "string" && hash !== "" ? hash : fallback;
  } catch {
    return fallback;
  }
}

// The page-wide offline machinery: the probe, the query library's online state and
// the explicit-media scan of command results; per signed-in profile, the saved
// answers, the queues and the reconnect handler. The app hands it the session, which
// lives above this floor.
export function OfflineRuntime({ userId, settingsReady }: { userId: string | null; settingsReady: boolean }) {
  const queryClient = useQueryClient();

  useEffect(() => {
    const stops = [addResultScanner(collectExplicitHashes), startOfflineProbe(), bindQueryOnlineState()];
    return () => stops.forEach((stop) => void stop());
  }, []);

  useEffect(() => {
    if (!userId || !settingsReady || !insideShell()) return;
    let live = true;
    let stopPersisting: (() => void) | undefined;
    const db = profileDb();
    const answers = new SavedAnswers(queryClient, profileOfflineStore(db));
    // A sent message's placeholder row goes; the chat stores the service's copy.
    const own = new OutboxQueues(profileOutbox(db), { ...directSenders, replaceLocal: (localId) => deleteMessage(db, localId) });
    queues = own;
    void (async () => {
      await answers.checkBuild(await buildStamp());
      if (!live) return;
      await answers.restore();
      if (!live) return;
      stopPersisting = answers.persist();
      if (!isOffline()) await own.flushAll().catch((error: unknown) => console.warn("[outbox] flush failed", error));
    })();
    const stopReconnect = startReconnectHandler({ queryClient, flush: () => own.flushAll() });
    return () => {
      live = false;
      stopPersisting?.();
      stopReconnect();
      if (queues === own) queues = null;
    };
  }, [userId, settingsReady, queryClient]);

  return null;
}
