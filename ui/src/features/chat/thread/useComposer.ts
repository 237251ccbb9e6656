import { useEffect, useLayoutEffect, useMemo, useRef, useState, type KeyboardEvent } from "react";
import type { TFunction } from "i18next";
import { useTranslation } from "react-i18next";
import { useNavigate, type NavigateFunction } from "react-router";
import { showToast } from "../../../kit";
import { useStore } from "../../../lib/store";
import { pageServiceDeps } from "../../../net/domain";
import { errorText } from "../../../net/errors";
import { usePreferences } from "../../../prefs/PreferencesProvider";
import { makeSafetyApi, type SafetyApi } from "../../../domain/safety/api";
import type { ChatApi } from "../../../domain/chat/api";
import { chatStatus } from "../chatSession";
import type { InboxRow } from "../../../domain/chat/inboxModel";
import type { ComposerActions } from "./ThreadComposer";
import { canEdit, type EditFlag, type SendInput, type ThreadMessage } from "../../../domain/chat/messages";
import { parseSlash, planSlash, type SlashPlan } from "./slash";
import type { useThread } from "./useThread";

type Thread = ReturnType<typeof useThread>;

const typingDelayMs = 300;

export interface ComposerDeps {
  api: ChatApi;
  me: string;
  row: InboxRow;
  group: boolean;
  partner: string | null;
  thread: Thread;
  editFlag: EditFlag;
  // Typing goes out only where receipts are shared and the conversation takes messages.
  sendsTyping: boolean;
  slowWaitMs: number;
  attach(files: readonly File[]): void;
  onRowChange?: (id: string, change: Partial<InboxRow>) => void;
}

// The composer's state and what it does: the text, the message it answers or edits, the
// typing status it sends, and the slash commands it runs.
export function useComposer({ api, me, row, group, partner, thread, editFlag, sendsTyping, slowWaitMs, attach, onRowChange }: ComposerDeps) {
  const { t } = useTranslation();
  const navigate = useNavigate();
  const safety = useMemo(() => makeSafetyApi(pageServiceDeps), []);
  const status = useStore(chatStatus);
  const prefs = usePreferences();
  const [draft, setDraft] = useState("");
  const [replying, setReplying] = useState<ThreadMessage | null>(null);
  const [editing, setEditing] = useState<{ message: ThreadMessage; saved: string } | null>(null);
  const input = useRef<HTMLTextAreaElement>(null);
  const typingSent = useRef(false);

  // Typing goes out 300 ms after the text starts, never while editing or with receipts hidden.
  useEffect(() => {
    const want = draft.trim() !== "" && !editing && sendsTyping;
    if (want === typingSent.current) return;
    if (!want) {
      typingSent.current = false;
      void api.sendTypingStatus(row.id, false);
      return;
    }
    const timer = setTimeout(() => {
      typingSent.current = true;
      void api.sendTypingStatus(row.id, true);
    }, typingDelayMs);
    return () => clearTimeout(timer);
  }, [draft, editing, sendsTyping, api, row.id]);

  const startReply = (m: ThreadMessage) => {
    if (status !== "connected") {
      showToast(t("chat.replies_need_a_live_connection_reconnecting"), "info");
      return;
    }
    setEditing(null);
    setReplying(m);
    input.current?.focus();
  };
  const startEdit = (m: ThreadMessage) => {
    setReplying(null);
    setEditing({ message: m, saved: editing ? editing.saved : draft });
    setDraft(typeof m.body?.text === "string" ? m.body.text : "");
    input.current?.focus();
  };
  const insertPhrase = (text: string) => {
    setDraft((d) => (d.trim() === "" ? text : `${d.replace(/\s+$/, "")} ${text}`));
    input.current?.focus();
  };
  const sendPhrase = (text: string) => {
    if (slowWaitMs > 0) return;
    void thread.sendText(text, replying).then((sent) => {
      if (sent) setReplying(null);
    });
  };
  // A picked attachment, place or sticker goes out as the reply being written.
  const sendPicked = (picked: SendInput) => {
    const localId = `local:${Date.now()}:0:${Math.floor(Math.random() * 1e9)}`;
    void thread.sendInput(picked, localId, replying?.id ?? null).then(
      (m) => m && thread.local.settle(localId, m),
      (e: unknown) => showToast(errorText(e, t("chat.errors.send_failed")), "error"),
    );
    setReplying(null);
  };

  const leaveEditing = () => {
    if (!editing) return;
    setDraft(editing.saved);
    setEditing(null);
  };

  const submit = async () => {
    const slash = editing ? null : parseSlash(draft);
    if (slash) {
      setDraft("");
      await runSlash(planSlash(slash, { conversationId: row.id, partner: group ? null : partner }), { t, navigate, safety, api, row, partner, onRowChange });
      return;
    }
    if (editing) {
      const m = editing.message;
      const next = draft;
      leaveEditing();
      await thread.edit(m, next);
      return;
    }
    if (slowWaitMs > 0) return;
    // Cleared with the message's placeholder in one drawing of the pane, and given back if
    // it was not sent: cleared after it, a long thread was drawn twice for each send.
    const text = draft;
    const reply = replying;
    setDraft("");
    setReplying(null);
    const sent = await thread.sendText(text, reply);
    if (!sent) {
      setDraft((now) => (now === "" ? text : now));
      setReplying((now) => now ?? reply);
    }
  };

  const onKeyDown = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    if (e.key === "Enter" && !e.shiftKey && prefs.enterToSend) {
      e.preventDefault();
      void submit();
    } else if (e.key === "Escape") {
      if (editing) leaveEditing();
      else setReplying(null);
    } else if (e.key === "ArrowUp" && !(e.altKey || e.ctrlKey || e.metaKey || e.shiftKey) && draft === "" && !editing) {
      // With a modifier the key is someone else's: Alt+Up moves to the conversation above.
      const last = [...thread.messages].reverse().find((m) => canEdit(m, me, editFlag));
      if (last) {
        e.preventDefault();
        startEdit(last);
      }
    }
  };

  // The composer's handlers as the latest render made them, for a composer drawn again
  // only when what it shows changes: each send's echo and each incoming message draws the
  // pane, and the composer's buttons, icons and labels were made again every time.
  const composing = useRef({ submit, onKeyDown, leaveEditing, attach, insertPhrase, sendPhrase });
  useLayoutEffect(() => {
    composing.current = { submit, onKeyDown, leaveEditing, attach, insertPhrase, sendPhrase };
  });
  const actions = useMemo<ComposerActions>(
    () => ({
      submit: () => void composing.current.submit(),
      keyDown: (e: KeyboardEvent<HTMLTextAreaElement>) => composing.current.onKeyDown(e),
      setDraft,
      leaveEditing: () => composing.current.leaveEditing(),
      cancelReply: () => setReplying(null),
      attach: (files: readonly File[]) => composing.current.attach(files),
      insertPhrase: (text: string) => composing.current.insertPhrase(text),
      sendPhrase: (text: string) => composing.current.sendPhrase(text),
    }),
    [],
  );

  return { draft, replying, editing: editing !== null, input, actions, startReply, startEdit, sendPicked, setReplying };
}

export interface SlashContext {
  t: TFunction;
  navigate: NavigateFunction;
  safety: Pick<SafetyApi, "blockProfile" | "unblockProfile">;
  api: Pick<ChatApi, "addFavorite" | "removeFavorite" | "muteConversation" | "unmuteConversation" | "pinConversation" | "unpinConversation">;
  row: Pick<InboxRow, "id" | "favorite" | "muted" | "pinned">;
  partner: string | null;
  onRowChange?: (id: string, change: Partial<InboxRow>) => void;
}

// Carries out a slash command on the service and tells how it went.
export async function runSlash(plan: SlashPlan, { t, navigate, safety, api, row, partner, onRowChange }: SlashContext): Promise<void> {
  try {
    switch (plan.kind) {
      case "error":
        showToast(t(plan.key), "error");
        return;
      case "chat":
        void navigate(`/chat/${encodeURIComponent(plan.conversationId)}`);
        return;
      case "profile":
        if (plan.name === "open") void navigate(`/profile/${plan.profileId}`);
        else if (plan.name === "block") {
          await safety.blockProfile(plan.profileId);
          showToast(t("profile_details.block_success"), "success");
        } else if (plan.name === "unblock") await safety.unblockProfile(plan.profileId);
        else if (plan.name === "clear") {
          await safety.blockProfile(plan.profileId);
          await safety.unblockProfile(plan.profileId);
        } else {
          const favourite = plan.profileId === partner ? row.favorite : false;
          await (favourite ? api.removeFavorite(plan.profileId) : api.addFavorite(plan.profileId));
          if (plan.profileId === partner) onRowChange?.(row.id, { favorite: !favourite });
          showToast(t(favourite ? "favorites.removed" : "favorites.added"), "success");
        }
        return;
      case "conversation":
        if (plan.name === "id") {
          const id = plan.partner ?? plan.conversationId;
          showToast(t("chat.slash_commands.id.result", { id }), "info");
          void navigator.clipboard.writeText(id).catch(() => {});
        } else if (plan.name === "mute") {
          await (row.muted ? api.unmuteConversation(row.id) : api.muteConversation(row.id));
          onRowChange?.(row.id, { muted: !row.muted });
          showToast(t(row.muted ? "chat.chat_unmuted" : "chat.chat_muted"), "success");
        } else {
          await (row.pinned ? api.unpinConversation(row.id) : api.pinConversation(row.id));
          onRowChange?.(row.id, { pinned: !row.pinned });
          showToast(t(row.pinned ? "chat.chat_unpinned" : "chat.chat_pinned"), "success");
        }
    }
  } catch (e) {
    showToast(errorText(e, t("chat.errors.send_failed")), "error");
  }
}
