import { ArrowDown, ArrowUp, GripVertical, Plus, Trash2 } from "lucide-react";
import { useCallback, useEffect, useRef, useState, type FormEvent } from "react";
import { useTranslation } from "react-i18next";
import { profileDb, type ProfileDb } from "../../../db";
import { Button, Dialog, EmptyState, IconButton, Input, showToast, usePointerWording } from "../../../kit";
import { Sortable, SortableList } from "../../../kit/Sortable";
import { errorText } from "../../../net/errors";
import { cleanTexts, lastPhrases, loadPhrases, phrasesUpdatedEvent, savePhrases, type Phrase, type PhraseCalls } from "./phrases";
import "./phrases.css";

export type PhraseGesture = "off" | "tap" | "longPress";
const longPressMs = 500;

export interface PhraseApi extends PhraseCalls {
  trackSavedPhraseUse(id: string): Promise<unknown>;
}

function pageDb(): ProfileDb | null {
  try {
    return profileDb();
  } catch {
    return null;
  }
}

// The signed-in profile's phrases, loaded once per pane and replaced after every save.
export function usePhrases(me: string, api: PhraseCalls) {
  const [phrases, setPhrases] = useState<Phrase[]>(() => lastPhrases(me) ?? []);
  const [error, setError] = useState<string | null>(null);
  const reload = useCallback(() => {
    loadPhrases(me, api, pageDb()).then(
      (list) => {
        setPhrases(list);
        setError(null);
      },
      (e: unknown) => setError(errorText(e, "")),
    );
  }, [me, api]);
  useEffect(() => {
    reload();
    // Another pane (or the message menu) saved: read the list again.
    const onUpdated = () => setPhrases(lastPhrases(me) ?? []);
    window.addEventListener(phrasesUpdatedEvent, onUpdated);
    return () => window.removeEventListener(phrasesUpdatedEvent, onUpdated);
  }, [reload, me]);
  const save = useCallback(
    async (texts: readonly string[]) => {
      const current = lastPhrases(me) ?? phrases;
      const saved = await savePhrases({ api, db: pageDb(), profile: me }, current, texts);
      setPhrases(saved);
      return saved;
    },
    [api, me, phrases],
  );
  return { phrases, error, reload, save };
}

// "Add to saved phrases" from a message: the list with the text at its end, saved the
// same way the editor saves. Answers false when the text was there already.
export async function addToSavedPhrases(me: string, api: PhraseCalls, text: string): Promise<boolean> {
  const current = await loadPhrases(me, api, pageDb());
  const clean = text.trim();
  if (clean === "" || current.some((p) => p.text === clean)) return false;
  await savePhrases({ api, db: pageDb(), profile: me }, current, [...current.map((p) => p.text), clean]);
  return true;
}

export interface PhraseBarProps {
  me: string;
  api: PhraseApi;
  gesture: PhraseGesture;
  onInsert(text: string): void;
  onSend(text: string): void;
}

// The composer's row of saved phrases. The preferred gesture sends a phrase at once; the
// other one puts it into the text field.
export function PhraseBar({ me, api, gesture, onInsert, onSend }: PhraseBarProps) {
  const { t } = useTranslation();
  const { phrases, save } = usePhrases(me, api);
  const [editing, setEditing] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const pressed = useRef(false);

  const use = (phrase: Phrase, how: "tap" | "longPress") => {
    void api.trackSavedPhraseUse(phrase.id);
    if (gesture === how) onSend(phrase.text);
    else onInsert(phrase.text);
  };
  const cancelPress = () => {
    if (timer.current) clearTimeout(timer.current);
    timer.current = null;
  };

  return (
    <div className="phrase-bar" role="group" aria-label={t("chat.saved_phrases_label")}>
      <span className="phrase-bar-label" aria-hidden>
        {t("chat.saved_phrases_label")}
      </span>
      <ul className="phrase-bar-list">
        {phrases.map((p) => (
          <li key={p.id}>
            <button
              type="button"
              className="phrase-chip"
              title={p.text}
              onPointerDown={() => {
                pressed.current = false;
                cancelPress();
                timer.current = setTimeout(() => {
                  pressed.current = true;
                  use(p, "longPress");
                }, longPressMs);
              }}
              onPointerUp={cancelPress}
              onPointerLeave={cancelPress}
              onContextMenu={(e) => e.preventDefault()}
              onClick={() => {
                cancelPress();
                if (pressed.current) {
                  pressed.current = false;
                  return;
                }
                use(p, "tap");
              }}
            >
              {p.text}
            </button>
          </li>
        ))}
      </ul>
      <Button size="sm" variant="ghost" onClick={() => setEditing(true)}>
        {t("chat.manage")}
      </Button>
      {editing && <PhraseEditor phrases={phrases} onClose={() => setEditing(false)} onSave={save} />}
    </div>
  );
}

interface Item {
  key: number;
  text: string;
}

export interface PhraseEditorProps {
  phrases: readonly Phrase[];
  onClose(): void;
  onSave(texts: readonly string[]): Promise<unknown>;
}

// Adds, reorders (dragging by the grip with pointer or keyboard, or the arrow buttons) and deletes phrases; the
// service sees the changes only when the list is saved.
export function PhraseEditor({ phrases, onClose, onSave }: PhraseEditorProps) {
  const { t } = useTranslation();
  const pointer = usePointerWording();
  const next = useRef(phrases.length);
  const [items, setItems] = useState<Item[]>(() => phrases.map((p, key) => ({ key, text: p.text })));
  const [draft, setDraft] = useState("");
  const [saving, setSaving] = useState(false);

  const move = (from: number, to: number) =>
    setItems((list) => {
      if (to < 0 || to >= list.length || from === to) return list;
      const copy = [...list];
      const [item] = copy.splice(from, 1);
      copy.splice(to, 0, item);
      return copy;
    });
  const add = (e: FormEvent) => {
    e.preventDefault();
    const text = draft.trim();
    if (text === "") return;
    if (!items.some((i) => i.text.trim() === text)) setItems((list) => [...list, { key: next.current++, text }]);
    setDraft("");
  };
  const save = async () => {
    setSaving(true);
    try {
      await onSave(cleanTexts(items.map((i) => i.text)));
      showToast(t("settings_saved_phrases.saved"), "success");
      onClose();
    } catch (error) {
      showToast(errorText(error, t("settings_saved_phrases.save_failed")), "error");
    } finally {
      setSaving(false);
    }
  };

  return (
    <Dialog
      open
      onOpenChange={(o) => !o && onClose()}
      title={t("settings_saved_phrases.title")}
      description={t("settings_saved_phrases.description", { context: pointer })}
      footer={
        <>
          <Button variant="ghost" onClick={onClose}>
            {t("chat.cancel")}
          </Button>
          <Button variant="primary" loading={saving} onClick={() => void save()}>
            {t("settings_saved_phrases.save")}
          </Button>
        </>
      }
    >
      <form className="phrase-editor-add" onSubmit={add}>
        <Input
          aria-label={t("settings_saved_phrases.new_placeholder")}
          placeholder={t("settings_saved_phrases.new_placeholder")}
          value={draft}
          maxLength={1000}
          onChange={(e) => setDraft(e.target.value)}
        />
        <Button type="submit" variant="secondary" disabled={draft.trim() === ""}>
          <Plus size={16} aria-hidden /> {t("settings_saved_phrases.add")}
        </Button>
      </form>
      {items.length === 0 ? (
        <EmptyState title={t("settings_saved_phrases.empty")} description={t("settings_saved_phrases.empty_hint")} />
      ) : (
        <SortableList ids={items.map((i) => String(i.key))} onMove={move} nameOf={(key) => items.find((i) => String(i.key) === key)?.text ?? key}>
          <ol className="phrase-editor-list" aria-label={t("settings_saved_phrases.title")}>
            {items.map((item, index) => (
              <Sortable key={item.key} id={String(item.key)}>
                {(row) => (
                  <li ref={row.ref} style={row.style} className="phrase-editor-item" data-dragging={row.dragging || undefined}>
                    <button {...row.handle} className="phrase-editor-grip" aria-label={t("settings_saved_phrases.drag_to_reorder", { text: item.text })}>
                      <GripVertical size={16} aria-hidden />
                    </button>
                    <span className="phrase-editor-text">{item.text}</span>
                    <IconButton
                      size="sm"
                      label={t("settings_saved_phrases.move_up", { text: item.text })}
                      icon={<ArrowUp />}
                      disabled={index === 0}
                      onClick={() => move(index, index - 1)}
                    />
                    <IconButton
                      size="sm"
                      label={t("settings_saved_phrases.move_down", { text: item.text })}
                      icon={<ArrowDown />}
                      disabled={index === items.length - 1}
                      onClick={() => move(index, index + 1)}
                    />
                    <IconButton
                      size="sm"
                      label={t("settings_saved_phrases.delete", { text: item.text })}
                      icon={<Trash2 />}
                      onClick={() => setItems((list) => list.filter((i) => i.key !== item.key))}
                    />
                  </li>
                )}
              </Sortable>
            ))}
          </ol>
        </SortableList>
      )}
    </Dialog>
  );
}
