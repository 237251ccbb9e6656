import { Ban, EyeOff, Heart, MessageCircle, Pencil, Share2, Tag } from "lucide-react";
import { Suspense, useEffect, useRef, useState, type KeyboardEvent, type MouseEvent, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { Checkbox, ConfirmDialog, ContextMenu, ContextMenuItem, ContextMenuSeparator, Skeleton, typingIn } from "../../kit";
import { NicknameDialog } from "../../domain/chat/NicknameDialog";
import { useProfileLinksFlag, useSharePicker } from "../../domain/chat/share/useSharePicker";
import type { Card } from "../../domain/browse/card";
import { useScreenSlots, type ProfilePanelFrame } from "../../domain/screenSlots";
import type { GridGestures } from "./useGridGestures";
import "../../domain/browse/gestures.css";

const skipBlockConfirmKey = "profile_skip_block_confirm";

const cardOf = (target: EventTarget | null): HTMLElement | null => (target instanceof Element ? target.closest<HTMLElement>("[data-profile]") : null);

// The grid's quick-action menu, opened on a card by a right click, a long press, the
// context-menu key or Shift+F10; one menu serves every card.
export function CardMenuArea({ gestures, ownId, children }: { gestures: GridGestures; ownId: string | null; children: ReactNode }) {
  const { t } = useTranslation();
  const [card, setCard] = useState<Card | null>(null);
  const [nicknaming, setNicknaming] = useState<Card | null>(null);
  const [blocking, setBlocking] = useState<Card | null>(null);
  const [sharing, setSharing] = useState<Card | null>(null);
  const share = useSharePicker(sharing ? { profileId: sharing.id, name: sharing.displayName ?? sharing.id, mediaHash: sharing.primaryMediaHash } : null);
  const shareOffered = useProfileLinksFlag();

  const onContextMenu = (e: MouseEvent) => {
    const id = cardOf(e.target)?.dataset.profile;
    const found = id ? gestures.shown.find((c) => c.id === id) : undefined;
    gestures.menuOpened();
    // Outside a card there is nothing to act on.
    if (!found) {
      e.preventDefault();
      return;
    }
    setCard(found);
  };
  const onKeyDown = (e: KeyboardEvent) => {
    if (e.key !== "ContextMenu" && !(e.shiftKey && e.key === "F10")) return;
    const element = cardOf(e.target);
    if (!element) return;
    e.preventDefault();
    const box = element.getBoundingClientRect();
    element.dispatchEvent(new window.MouseEvent("contextmenu", { bubbles: true, cancelable: true, clientX: box.left + box.width / 2, clientY: box.top + box.height / 2 }));
  };
  const block = (target: Card) => {
    if (localStorage.getItem(skipBlockConfirmKey) === "true") void gestures.menu.block(target);
    else setBlocking(target);
  };
  const name = card?.displayName ?? card?.id ?? "";
  const own = card !== null && card.id === ownId;

  const items = card && (
    <>
      {own ? (
        <ContextMenuItem icon={<Pencil size={16} />} onSelect={gestures.menu.editOwnProfile}>
          {t("profile_details.edit_profile")}
        </ContextMenuItem>
      ) : (
        <>
          <ContextMenuItem icon={<MessageCircle size={16} />} onSelect={() => gestures.menu.message(card.id)}>
            {t("profile_details.actions.message")}
          </ContextMenuItem>
          <ContextMenuItem icon={<Heart size={16} fill={card.favorite ? "currentColor" : "none"} />} onSelect={() => void gestures.menu.favorite(card)}>
            {t(card.favorite ? "profile_details.actions.unfavorite" : "profile_details.actions.favorite")}
          </ContextMenuItem>
          <ContextMenuItem icon={<Tag size={16} />} onSelect={() => setNicknaming(card)}>
            {t(gestures.nicknames[card.id] ? "chat.edit_nickname" : "chat.set_nickname")}
          </ContextMenuItem>
          <ContextMenuItem icon={<EyeOff size={16} />} onSelect={() => void gestures.menu.hide(card)}>
            {t("profile_details.actions.hide")}
          </ContextMenuItem>
          {shareOffered && (
            <ContextMenuItem
              icon={<Share2 size={16} />}
              onSelect={() => {
                setSharing(card);
                share.open();
              }}
            >
              {t("chat.share_profile.action")}
            </ContextMenuItem>
          )}
          <ContextMenuSeparator />
          <ContextMenuItem danger icon={<Ban size={16} />} onSelect={() => block(card)}>
            {t("profile_details.actions.block")}
          </ContextMenuItem>
        </>
      )}
    </>
  );

  return (
    <>
      <ContextMenu
        label={t("browse_gestures.quick_actions", { name })}
        content={items}
        onContextMenu={onContextMenu}
        onCloseFocus={() => {
          if (card) document.querySelector<HTMLElement>(`.bw-card[data-profile="${CSS.escape(card.id)}"]`)?.focus();
        }}
      >
        <div className="bw-grid-area" onKeyDown={onKeyDown}>
          {children}
        </div>
      </ContextMenu>
      {nicknaming && (
        <NicknameDialog
          profileId={nicknaming.id}
          displayName={nicknaming.displayName ?? ""}
          current={gestures.nicknames[nicknaming.id] ?? null}
          onClose={() => setNicknaming(null)}
        />
      )}
      {share.view}
      <BlockConfirm
        card={blocking}
        onClose={() => setBlocking(null)}
        onConfirm={(target, skipNextTime) => {
          if (skipNextTime) localStorage.setItem(skipBlockConfirmKey, "true");
          void gestures.menu.block(target);
        }}
      />
    </>
  );
}

function BlockConfirm({ card, onClose, onConfirm }: { card: Card | null; onClose: () => void; onConfirm: (card: Card, skipNextTime: boolean) => void }) {
  const { t } = useTranslation();
  const [skip, setSkip] = useState(false);
  return (
    <ConfirmDialog
      open={card !== null}
      onOpenChange={(open) => !open && onClose()}
      title={t("profile_details.actions.block_title", { name: card?.displayName ?? card?.id ?? "" })}
      description={t("profile_details.actions.block_description")}
      confirmLabel={t("profile_details.actions.block")}
      cancelLabel={t("common.cancel")}
      danger
      onConfirm={() => card && onConfirm(card, skip)}
    >
      <Checkbox label={t("browse_page.dont_ask_again")} checked={skip} onCheckedChange={(v) => setSkip(v === true)} />
    </ConfirmDialog>
  );
}

const headingWaitMs = 5000;

// The focus follows the panel. Opened (or moved on to another profile), the panel's
// profile heading takes it: the panel comes after the whole grid in the tab order, which
// grows as it scrolls, so forward Tab never got there. Closed, it goes back to the card of
// the profile the panel showed last. Focus the user put somewhere else meanwhile stays.
function usePanelFocus(panelId: string | null) {
  const shown = useRef<string | null>(null);
  useEffect(() => {
    const was = shown.current;
    shown.current = panelId;
    if (panelId === was) return;
    const until = performance.now() + headingWaitMs;
    let frame = 0;
    if (panelId === null) {
      if (was === null) return;
      // The grid widens as the panel goes and draws its cards again: the card may be
      // drawn a few frames later, or drawn anew after it took the focus.
      const back = () => {
        const active = document.activeElement;
        const card = document.querySelector<HTMLElement>(`.bw-card[data-profile="${CSS.escape(was)}"]`);
        // The page's own heading is where a route change parks the focus, not a user's choice.
        const free = !active || active === document.body || active.matches("main[data-screen], main[data-screen] h1");
        if (!free && active !== card) return;
        if (card && active !== card) card.focus();
        if (performance.now() < until) frame = requestAnimationFrame(back);
      };
      back();
      return () => cancelAnimationFrame(frame);
    }
    const look = () => {
      const panel = document.querySelector<HTMLElement>(".bw-panel");
      const active = document.activeElement;
      const free = !active || active === document.body || active.closest(".bw-card") !== null || (panel?.contains(active) ?? false);
      if (!free) return;
      const heading = panel?.querySelector<HTMLElement>("h2");
      if (heading) {
        if (heading === active) return;
        if (!heading.hasAttribute("tabindex")) heading.tabIndex = -1;
        heading.focus({ preventScroll: true });
        return;
      }
      if (performance.now() < until) frame = requestAnimationFrame(look);
    };
    frame = requestAnimationFrame(look);
    return () => cancelAnimationFrame(frame);
  }, [panelId]);
}

// The opened profile beside the grid, over the list as it is shown.
export function ProfilePanel({ gestures }: { gestures: GridGestures }) {
  const { t } = useTranslation();
  const open = gestures.panelId !== null;
  const { closePanel } = gestures;
  usePanelFocus(gestures.panelId);
  // Escape closes the panel when no layer above it took the key (the kit's dialogs and
  // menus mark it handled) and the user is not typing.
  useEffect(() => {
    if (!open) return;
    const onKey = (e: globalThis.KeyboardEvent) => {
      if (e.key !== "Escape" || e.defaultPrevented || typingIn(e.target)) return;
      closePanel();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [open, closePanel]);
  if (gestures.panelId === null) return null;
  return (
    <aside className="bw-panel" aria-label={t("browse_gestures.profile_panel")}>
      <Suspense fallback={<Skeleton shape="block" className="bw-panel-skeleton" />}>
        <HandedProfilePanel
          profileId={gestures.panelId}
          frame={{ listIds: gestures.shownIds, onClose: gestures.closePanel, onStep: (id) => gestures.openProfile(id), onBlocked: gestures.blocked }}
        />
      </Suspense>
    </aside>
  );
}

// The profile screen's own panel view, handed down by the app; asked for only once a
// profile is open, so the grid draws without the app tree around it.
function HandedProfilePanel(props: { profileId: string; frame: ProfilePanelFrame }) {
  const { ProfilePanel: View } = useScreenSlots();
  return <View {...props} />;
}
