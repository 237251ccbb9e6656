import { memo, useState } from "react";
import { useTranslation } from "react-i18next";
import { Button, Dialog, Field, TextArea, showToast } from "../../kit";
import { appendKeyword } from "./rules";
import { automationStore } from "./sync";
import { automationSyncFor, automationStarted } from "./useAutomation";
import { errorText } from "../../net/errors";

// Appends one word or phrase to the profile's forbidden keywords, through the same local
// copy and sync as the automation screen; the sign-in step settles first, so it cannot put
// an older list back over the new word.
export async function addForbiddenKeyword(profileId: string, word: string): Promise<void> {
  const sync = automationSyncFor(profileId);
  await automationStarted(profileId);
  const current = automationStore.get();
  const view = current.profileId === profileId && current.loaded ? current : await sync.load();
  await sync.change({ rules: view.rules, forbiddenWords: appendKeyword(view.forbiddenWords, word) });
}

export interface AddKeywordDialogProps {
  profileId: string;
  // The message text, bio or name the person trims down to the word to ban.
  text: string;
  // "message": from a chat message; "profile": from a profile's bio or name.
  source: "message" | "profile";
  open: boolean;
  onOpenChange(open: boolean): void;
}

// Memoised: it stays mounted, closed, under screens that draw often (a conversation
// redraws on every message sent or received).
export const AddKeywordDialog = memo(function AddKeywordDialog({ profileId, text, source, open, onOpenChange }: AddKeywordDialogProps) {
  const { t } = useTranslation();
  const [word, setWord] = useState(text);
  const [saving, setSaving] = useState(false);
  const [shownFor, setShownFor] = useState(text);
  // A new text (another message) starts the prompt afresh.
  if (shownFor !== text) {
    setShownFor(text);
    setWord(text);
  }
  const trimmed = word.trim();

  const add = async () => {
    if (!trimmed || saving) return;
    setSaving(true);
    try {
      await addForbiddenKeyword(profileId, trimmed);
      showToast(t("settings_automation.added_word_to_forbidden_keywords", { word: trimmed }), "success");
      onOpenChange(false);
    } catch (error) {
      showToast(errorText(error, String(error)), "error");
    } finally {
      setSaving(false);
    }
  };

  return (
    <Dialog
      open={open}
      onOpenChange={(o) => {
        if (o) setWord(text);
        onOpenChange(o);
      }}
      title={t("settings_automation.add_forbidden_keyword")}
      size="sm"
      footer={
        <>
          <Button variant="secondary" onClick={() => onOpenChange(false)}>
            {t("common.cancel")}
          </Button>
          <Button variant="primary" loading={saving} disabled={!trimmed} onClick={() => void add()}>
            {t("settings_automation.add_forbidden_keyword")}
          </Button>
        </>
      }
    >
      <form
        onSubmit={(e) => {
          e.preventDefault();
          void add();
        }}
      >
        <Field label={t(source === "message" ? "settings_automation.trim_this_message_down_to_the" : "settings_automation.trim_this_down_to_the_exact")}>
          <TextArea
            rows={3}
            value={word}
            onChange={(e) => setWord(e.target.value)}
            onKeyDown={(e) => {
              // Enter adds, as in a one-line prompt; Shift+Enter still breaks the line.
              if (e.key === "Enter" && !e.shiftKey) {
                e.preventDefault();
                void add();
              }
            }}
            autoFocus
          />
        </Field>
      </form>
    </Dialog>
  );
});
