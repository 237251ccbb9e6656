import { useCallback, useEffect, useMemo, useState } from "react";
import { useQuery } from "@tanstack/react-query";
import { conversationWithProfile, getConversation, profileDb } from "../../db";
import { profileQueries, makeProfilesApi } from "../../domain/profiles/api";
import { useDomainApi } from "../../domain/useDomainApi";
import type { InboxRow } from "../../domain/chat/inboxModel";
import { directRowWith, isProvisional, provisionalRow } from "./target";
import { rowOf } from "./useInbox";

// The row of the conversation the chat screen opens: from the list when it holds it,
// else from the profile database (a list that failed to load, or has not got that far,
// must not hide a conversation the device has stored), else, for a person the user has
// no conversation with, a new thread for them.

interface Lookup {
  key: string;
  row: InboxRow | null;
}

async function storedRowFor(key: string): Promise<InboxRow | null> {
  const db = profileDb();
  const stored = key.startsWith("profile:")
    ? await conversationWithProfile(db, key.slice("profile:".length))
    : await getConversation(db, key.slice("conversation:".length));
  return stored ? rowOf(stored.entry, stored) : null;
}

export interface OpenRow {
  // The row to show, or null while it is being looked for (or there is none).
  row: InboxRow | null;
  // For a person: the existing conversation found for them, to open in the thread's place.
  existing: InboxRow | null;
  // Called with the conversation a new thread's first message made, so that the row shows
  // until the list has it.
  adopt(conversationId: string, from: InboxRow): void;
}

export function useOpenRow(opts: {
  openId: string | null;
  targetProfileId: string | null;
  me: string;
  listed: readonly InboxRow[];
  listSettled: boolean;
}): OpenRow {
  const { openId, targetProfileId, me, listed, listSettled } = opts;
  const service = useDomainApi(makeProfilesApi);
  const fromList = useMemo(() => {
    if (openId) return listed.find((r) => r.id === openId) ?? null;
    if (targetProfileId) return directRowWith(listed, me, targetProfileId);
    return null;
  }, [openId, targetProfileId, me, listed]);

  const key = openId && !isProvisional(openId) ? `conversation:${openId}` : targetProfileId ? `profile:${targetProfileId}` : null;
  const [lookup, setLookup] = useState<Lookup | null>(null);
  useEffect(() => {
    if (key === null || fromList) return;
    let live = true;
    storedRowFor(key)
      .catch((e: unknown) => {
        console.warn("[chat] stored conversation not read", e);
        return null;
      })
      .then((row) => live && setLookup({ key, row }));
    return () => {
      live = false;
    };
  }, [key, fromList]);
  const stored = lookup?.key === key ? lookup : null;

  const [adopted, setAdopted] = useState<InboxRow | null>(null);
  const adopt = useCallback((conversationId: string, from: InboxRow) => setAdopted({ ...from, id: conversationId }), []);

  // A person with no conversation: their profile names the new thread.
  const wantsNew = targetProfileId !== null && !fromList && stored !== null && stored.row === null && listSettled;
  const profile = useQuery({ ...profileQueries.detail(service, targetProfileId ?? ""), enabled: wantsNew });
  // One object while it shows the same: the thread pane is drawn again for a new row.
  const fresh = useMemo(
    () => (wantsNew && targetProfileId ? provisionalRow(targetProfileId, profile.data) : null),
    [wantsNew, targetProfileId, profile.data],
  );

  if (openId) {
    const row = fromList ?? (adopted?.id === openId ? adopted : null) ?? stored?.row ?? null;
    return { row, existing: null, adopt };
  }
  if (targetProfileId) {
    const existing = fromList ?? stored?.row ?? null;
    if (existing) return { row: null, existing, adopt };
    return { row: fresh, existing: null, adopt };
  }
  return { row: null, existing: null, adopt };
}
