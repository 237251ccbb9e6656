import { Keyboard } from "lucide-react";
import { Fragment, useEffect } from "react";
import { useTranslation } from "react-i18next";
import { useLocation, useNavigate } from "react-router";
import { Card, Dialog, typingIn } from "../../kit";
import { ChevronRight } from "../../kit/icons";
import { createStore, useStore } from "../../lib/store";
import { useAuth } from "../auth/AuthProvider";
import "./shortcuts.css";

// Key caps: a name from the catalogue (keyboards name their keys in their own language:
// "Strg", "Maj", "Intro"), or the character printed on the key.
type Cap = "ctrl" | "shift" | "alt" | "enter" | "escape" | "home" | "end" | "up" | "down" | "arrows" | "menu" | (string & {});
const named = new Set(["ctrl", "shift", "alt", "enter", "escape", "home", "end", "up", "down", "arrows", "menu"]);

interface Shortcut {
  // Either combination does it; each combination's keys are pressed together.
  keys: Cap[][];
  does: string;
}

export const shortcutGroups: { title: string; shortcuts: Shortcut[] }[] = [
  {
    title: "everywhere",
    shortcuts: [
      { keys: [["?"], ["ctrl", "/"]], does: "show_list" },
      { keys: [["F6"], ["shift", "F6"]], does: "next_region" },
      { keys: [["escape"]], does: "close_layer" },
      { keys: [["ctrl", "K"], ["ctrl", "F"]], does: "find_conversation" },
      { keys: [["alt", "T"]], does: "notifications" },
      { keys: [["shift", "F10"], ["menu"]], does: "actions_menu" },
    ],
  },
  {
    title: "lists",
    shortcuts: [
      { keys: [["arrows"]], does: "move" },
      { keys: [["home"], ["end"]], does: "first_last" },
      { keys: [["enter"]], does: "open" },
    ],
  },
  {
    title: "conversation",
    shortcuts: [
      { keys: [["alt", "down"], ["alt", "up"]], does: "next_conversation" },
      { keys: [["enter"]], does: "send" },
      { keys: [["shift", "enter"]], does: "new_line" },
      { keys: [["up"]], does: "edit_last" },
      { keys: [["R"]], does: "reply" },
    ],
  },
];

// Whether the list is shown: a key opens it, and so does the settings screen's row.
export const shortcutListOpen = createStore(false);
// Each ask to put the focus in the inbox's conversation search, counted: the inbox, while
// shown, answers every new one.
export const conversationFind = createStore(0);

// The inbox's own screen (a conversation open or not), not the albums or videos beside it.
const inInbox = (path: string) => path === "/chat" || (/^\/chat\/[^/]+$/.test(path) && !/^\/chat\/(albums|videos)$/.test(path));

// The window's own keys: "?" (outside a text field) and Ctrl+/ show the list of shortcuts;
// Ctrl+K and Ctrl+F go to the conversation search, from any screen once signed in.
export function ShortcutKeys() {
  const open = useStore(shortcutListOpen);
  const navigate = useNavigate();
  const { pathname } = useLocation();
  const { userId } = useAuth();
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.defaultPrevented || e.metaKey || e.altKey) return;
      if ((e.key === "?" && !e.ctrlKey && !typingIn(e.target)) || (e.ctrlKey && e.key === "/")) {
        e.preventDefault();
        shortcutListOpen.set(true);
        return;
      }
      if (e.ctrlKey && !e.shiftKey && (e.key === "k" || e.key === "K" || e.key === "f" || e.key === "F") && userId !== null) {
        e.preventDefault();
        if (inInbox(pathname)) conversationFind.update((n) => n + 1);
        else void navigate("/chat", { state: { findConversation: true } });
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [navigate, pathname, userId]);
  return open ? <ShortcutList onClose={() => shortcutListOpen.set(false)} /> : null;
}

function ShortcutList({ onClose }: { onClose: () => void }) {
  const { t } = useTranslation();
  const cap = (key: Cap) => (named.has(key) ? t(`keyboard_shortcuts.keys.${key}`) : key);
  return (
    <Dialog open onOpenChange={(o) => !o && onClose()} title={t("keyboard_shortcuts.title")} className="shortcut-list">
      {shortcutGroups.map((group) => (
        <section key={group.title} className="shortcut-group" aria-labelledby={`shortcuts-${group.title}`}>
          <h3 id={`shortcuts-${group.title}`}>{t(`keyboard_shortcuts.groups.${group.title}`)}</h3>
          <dl>
            {group.shortcuts.map((s) => (
              <div key={s.does} className="shortcut-row" data-shortcut={s.does}>
                <dt>
                  {s.keys.map((combo, i) => (
                    <Fragment key={combo.join("+")}>
                      {i > 0 && <span className="shortcut-or"> {t("keyboard_shortcuts.or")} </span>}
                      <kbd>
                        {combo.map((key, j) => (
                          <Fragment key={key}>
                            {j > 0 && "+"}
                            <kbd>{cap(key)}</kbd>
                          </Fragment>
                        ))}
                      </kbd>
                    </Fragment>
                  ))}
                </dt>
                <dd>{t(`keyboard_shortcuts.actions.${s.does}`)}</dd>
              </div>
            ))}
          </dl>
        </section>
      ))}
    </Dialog>
  );
}

// The settings screen's way to the list, for those who would not guess the key.
export function ShortcutListRow() {
  const { t } = useTranslation();
  return (
    <Card padding="none">
      <button type="button" className="settings-link" onClick={() => shortcutListOpen.set(true)}>
        <span className="settings-link-icon" aria-hidden="true">
          <Keyboard size={20} />
        </span>
        <span className="settings-link-text">
          <span>{t("keyboard_shortcuts.title")}</span>
          <span className="settings-link-caption">{t("keyboard_shortcuts.open_hint")}</span>
        </span>
        <ChevronRight size={18} aria-hidden="true" className="settings-link-chevron" />
      </button>
    </Card>
  );
}
