import { useMemo, useState } from "react";
import { minQueryLength, searchPage } from "../search/search";
import type { ThreadMessage } from "../../../domain/chat/messages";
import { messageKey } from "./threadLayout";

export interface MatchSelection {
  // The search's matches among the messages shown, oldest first.
  matchIds: string[];
  // The match the list is brought to: the newest at first, then the one stepped to.
  currentMatch: string | null;
  matchIndex: number;
  // The list row of the current match.
  matchKey: string | null;
  stepMatch(by: number): void;
}

// The inbox's search text marks its matches in the open conversation; a person steps
// from one to the next.
export function useMatchSelection(search: string, conversationId: string, messages: readonly ThreadMessage[]): MatchSelection {
  const query = search.trim();
  const matchIds = useMemo(() => {
    if (query.length < minQueryLength) return [];
    const shown = new Set(messages.map((m) => m.id));
    return searchPage(query, 80, conversationId)
      .filter((h) => shown.has(h.messageId))
      .sort((a, b) => a.sentAt - b.sentAt)
      .map((h) => h.messageId);
  }, [query, conversationId, messages]);
  const [picked, setPicked] = useState<{ query: string; id: string } | null>(null);
  const currentMatch = picked && picked.query === query && matchIds.includes(picked.id) ? picked.id : (matchIds.at(-1) ?? null);
  const matchIndex = currentMatch ? matchIds.indexOf(currentMatch) : -1;
  const matchKey = useMemo(() => {
    const m = currentMatch === null ? undefined : messages.find((x) => x.id === currentMatch);
    return m ? messageKey(m) : null;
  }, [currentMatch, messages]);
  const stepMatch = (by: number) => {
    const next = matchIds[matchIndex + by];
    if (next) setPicked({ query, id: next });
  };
  return { matchIds, currentMatch, matchIndex, matchKey, stepMatch };
}
