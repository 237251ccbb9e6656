import { useCallback, useEffect, useMemo } from "react";
import type { TFunction } from "i18next";
import { insideShell } from "../../../bridge/shell";
import { contactStatusDb, profileDb } from "../../../db";
import { displayNameOr } from "../../../lib/displayName";
import { merged, useAssignments } from "../../../net/assignments";
import { changeConversationReceipts, localPrivacy, type SyncDeps } from "../../../domain/privacy/localPrivacy";
import { useGroupSenderNames } from "../../../domain/groups/memberNames";
import type { ChatApi } from "../../../domain/chat/api";
import type { InboxRow } from "../../../domain/chat/inboxModel";
import { useNicknames } from "../../../domain/chat/nicknames";
import { indexMessages } from "../search/search";
import type { EditFlag, ThreadMessage } from "../../../domain/chat/messages";
import { changedSpan } from "./threadLayout";

const noSenders: readonly string[] = [];
const noMessages: readonly ThreadMessage[] = [];

export function useEditFlag(): EditFlag {
  const sources = useAssignments().sources;
  return useMemo(() => {
    const a = merged(sources).get("chat-message-edit");
    const on = ["on", "true", "enabled"].includes((a?.value ?? "").toLowerCase());
    const max = a?.payload?.maxAgeMinutes;
    return { on, maxAgeMinutes: typeof max === "number" ? max : null };
  }, [sources]);
}

// The same object while the names it holds are the same: the nickname store and the inbox
// hand out fresh copies on every change (a message's arrival among them), and every
// memoised row takes these names.
function useSameNames(names: Record<string, string>): Record<string, string> {
  const key = JSON.stringify(names);
  return useMemo(() => JSON.parse(key) as Record<string, string>, [key]);
}

// What the conversation and its people are called here: my nicknames first, then their
// own names; a group names its senders one by one.
export function useConversationNames(row: InboxRow, me: string, group: boolean, partner: string | null, messages: readonly ThreadMessage[], t: TFunction) {
  const nick = useNicknames(useMemo(() => row.participants.map((p) => String(p.profileId)).filter((id) => id !== me), [row.participants, me]));
  const participantNames = useMemo(() => {
    const out: Record<string, string> = {};
    for (const p of row.participants) out[String(p.profileId)] = nick.nicknames[String(p.profileId)] ?? (p.displayName || String(p.profileId));
    return out;
  }, [row.participants, nick.nicknames]);
  // Only a group names its senders one by one.
  const senderIds = useMemo(() => (group ? messages.map((m) => m.senderId) : noSenders), [group, messages]);
  const names = useSameNames(useGroupSenderNames(group ? row.id.slice("group:".length) : null, senderIds, me, participantNames, nick.nicknames));
  const partnerName = (() => {
    const p = row.participants.find((x) => String(x.profileId) === partner);
    return row.name || p?.displayName || "";
  })();
  const nickname = !group && partner ? (nick.nicknames[partner] ?? null) : null;
  const title = nickname ?? displayNameOr(t("common.unknown_display_name"), row.name, partnerName);
  const seen = partner ? nick.seen[partner] : undefined;
  // The partner's current name is remembered under the nickname; a change shows in the header.
  useEffect(() => {
    if (!nickname || !partner || partnerName === "" || !insideShell()) return;
    void contactStatusDb().setSeenName(partner, partnerName).catch(() => {});
  }, [nickname, partner, partnerName]);
  return { names, partnerName, nickname, title, seen };
}

// What the pane shows is searchable from the inbox for the rest of the page's life.
// Only the span that changed since the last list is handed over: a long thread looked
// up each of its messages for every send, echo and incoming message.
export function useSearchIndex(messages: readonly ThreadMessage[], t: TFunction) {
  const indexed = useMemo(() => ({ t, last: { list: noMessages } }), [t]);
  useEffect(() => {
    const fresh = changedSpan(indexed.last.list, messages);
    // The holder is this hook's own: it remembers what was handed over last.
    // eslint-disable-next-line react-hooks/immutability
    indexed.last.list = messages;
    if (fresh.length === 0) return;
    indexMessages(fresh, { album: indexed.t("chat.shared_an_album"), image: indexed.t("chat.shared_an_image") });
  }, [messages, indexed]);
}

// The header's switch for this conversation's read receipts. Back to the account's choice
// removes the conversation's own setting.
export function useReceiptsToggle(
  receiptsOn: boolean,
  trackReceiptWrite: (write: Promise<unknown>) => void,
  service: Pick<SyncDeps, "updateMySettings">,
  api: ChatApi,
  conversationId: string,
) {
  return useCallback(() => {
    let db;
    try {
      db = profileDb();
    } catch {
      return;
    }
    const hide = receiptsOn;
    trackReceiptWrite(
      changeConversationReceipts(
        {
          db,
          updateMySettings: (patch) => service.updateMySettings(patch),
          setConversationReadReceipts: (id, value) => api.setConversationReadReceipts(id, value),
        },
        conversationId,
        hide === localPrivacy.get().hideReadReceipts ? null : hide,
      ),
    );
  }, [receiptsOn, trackReceiptWrite, service, api, conversationId]);
}
