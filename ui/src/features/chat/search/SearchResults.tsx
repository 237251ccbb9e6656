import { useEffect, useMemo, useState } from "react";
import { useTranslation } from "react-i18next";
import { insideShell } from "../../../bridge/shell";
import { listConversations, profileDb } from "../../../db";
import { Avatar, EmptyState, ErrorState, Skeleton } from "../../../kit";
import { proxiedAddress, thumbnailAddress } from "../../../media/addresses";
import { isGroupConversation } from "../../../domain/chat/inboxModel";
import { useNicknames } from "../../../domain/chat/nicknames";
import { highlightParts, mergeHits, minQueryLength, searchPage, searchStored, type SearchHit } from "./search";
import "./search.css";

const debounceMs = 200;

interface ChatInfo {
  name: string;
  partner: string | null;
  photo: string | null;
}

type Outcome = { state: "idle" } | { state: "searching" } | { state: "done"; hits: SearchHit[] } | { state: "failed"; error: string };

// The chats results are named after, archived ones included.
async function chatInfos(me: string): Promise<Map<string, ChatInfo>> {
  const out = new Map<string, ChatInfo>();
  for (const c of await listConversations(profileDb(), { includeArchived: true })) {
    const partner = isGroupConversation(c.conversationId) ? null : c.otherProfileId;
    const members = c.entry.participants as { profileId?: unknown; displayName?: string; primaryMediaHash?: unknown }[];
    const member = members.find((p) => String(p.profileId) === partner);
    const hash = typeof member?.primaryMediaHash === "string" && member.primaryMediaHash !== "" ? member.primaryMediaHash : null;
    out.set(c.conversationId, {
      name: c.entry.name || member?.displayName || partner || c.conversationId,
      partner: partner && partner !== me ? partner : null,
      photo: hash,
    });
  }
  return out;
}

export function useMessageSearch(query: string, me: string) {
  const { t } = useTranslation();
  // The answer to one query (and attempt); anything else on screen is still being searched.
  const [answer, setAnswer] = useState<{ key: string; outcome: Outcome; chats: Map<string, ChatInfo> | null } | null>(null);
  const [attempt, setAttempt] = useState(0);
  const q = query.trim();
  const active = q.length >= minQueryLength;
  const key = `${attempt}:${q}`;
  useEffect(() => {
    if (!active) return;
    let live = true;
    // One database search per pause in the typing.
    const timer = setTimeout(() => {
      const texts = { album: t("chat.shared_an_album"), image: t("chat.shared_an_image") };
      const stored = insideShell() ? searchStored(profileDb(), q, texts) : Promise.resolve([]);
      void Promise.all([stored, insideShell() ? chatInfos(me) : Promise.resolve(new Map<string, ChatInfo>())]).then(
        ([hits, infos]) => {
          if (live) setAnswer({ key, outcome: { state: "done", hits: mergeHits(hits, searchPage(q)) }, chats: infos });
        },
        (e: unknown) => {
          console.warn("[chat-search] failed", e);
          if (live) setAnswer({ key, outcome: { state: "failed", error: t("chat_search.error_load_inbox") }, chats: null });
        },
      );
    }, debounceMs);
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, [active, q, me, t, key]);
  const outcome: Outcome = !active ? { state: "idle" } : answer?.key === key ? answer.outcome : { state: "searching" };
  return { active, outcome, chats: answer?.chats ?? null, retry: () => setAttempt((n) => n + 1) };
}

function Highlighted({ text, query }: { text: string; query: string }) {
  return (
    <>
      {highlightParts(text, query).map((part, i) => (part.match ? <mark key={i}>{part.text}</mark> : <span key={i}>{part.text}</span>))}
    </>
  );
}

function timeOf(at: number, locale: string): string {
  const d = new Date(at);
  return d.toDateString() === new Date().toDateString()
    ? d.toLocaleTimeString(locale, { hour: "2-digit", minute: "2-digit" })
    : d.toLocaleDateString(locale, { day: "numeric", month: "short", year: "numeric" });
}

export function SearchResults({ query, me, onOpen }: { query: string; me: string; onOpen(conversationId: string): void }) {
  const { t, i18n } = useTranslation();
  const { active, outcome, chats, retry } = useMessageSearch(query, me);
  const partners = useMemo(() => [...(chats?.values() ?? [])].map((c) => c.partner ?? ""), [chats]);
  const { nicknames } = useNicknames(partners);

  if (!active)
    return (
      <div className="chat-search-panel">
        <EmptyState title={t("chat.search_your_messages")} description={t("chat.type_at_least_2_characters_to")} />
      </div>
    );
  if (outcome.state === "failed")
    return (
      <div className="chat-search-panel">
        <ErrorState title={outcome.error} onRetry={retry} />
      </div>
    );
  if (outcome.state !== "done")
    return (
      <div className="chat-search-panel" aria-busy="true">
        {Array.from({ length: 4 }, (_, i) => (
          <div key={i} className="chat-search-hit skeleton">
            <Skeleton shape="circle" width={36} height={36} />
            <div className="chat-search-hit-text">
              <Skeleton width="30%" />
              <Skeleton width="80%" />
            </div>
          </div>
        ))}
      </div>
    );
  if (outcome.hits.length === 0)
    return (
      <div className="chat-search-panel">
        <EmptyState title={t("chat_search.no_messages_found")} description={t("chat_search.no_messages_found_hint")} />
      </div>
    );
  return (
    <div className="chat-search-panel">
      <ul className="chat-search-hits" aria-label={t("chat_search.results")}>
        {outcome.hits.map((hit) => {
          const chat = chats?.get(hit.conversationId);
          const name = (chat?.partner ? nicknames[chat.partner] : undefined) ?? chat?.name ?? hit.conversationId;
          const photo = chat?.photo ? (proxiedAddress(thumbnailAddress(chat.photo, "75x75")) as string) : undefined;
          return (
            <li key={hit.messageId} data-message={hit.messageId}>
              <button
                type="button"
                className="chat-search-hit"
                onClick={() => onOpen(hit.conversationId)}
              >
                <Avatar name={name} src={photo} size="sm" decorative />
                <span className="chat-search-hit-text">
                  <span className="chat-search-hit-top">
                    <span className="chat-search-hit-name">{name}</span>
                    <span className="chat-search-hit-time">{timeOf(hit.sentAt, i18n.language)}</span>
                  </span>
                  <span className="chat-search-hit-body">
                    <Highlighted text={hit.text} query={query} />
                  </span>
                </span>
              </button>
            </li>
          );
        })}
      </ul>
    </div>
  );
}
