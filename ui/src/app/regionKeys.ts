import { useEffect } from "react";

// F6 and Shift+F6 move the focus to the next or the previous region of the window, as in
// other desktop programs: the screen, the lists and panes it is made of (named sections and
// the panel beside them) and the navigation. A region takes the focus on its first stop in
// the tab order (a list's one stop), else on itself.
const regionSelector = "main[data-screen], nav[aria-label], aside[aria-label], section[aria-label]";
const tabbable =
  "a[href], button:not([disabled]), input:not([disabled]):not([type=hidden]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex='-1'])";

const shown = (el: HTMLElement) => el.getClientRects().length > 0 && getComputedStyle(el).visibility !== "hidden";
// A region that takes no room (the toasts' holder between toasts, whose own are fixed) is
// not one to step to: Alt+T reaches the toasts.
const sized = (el: HTMLElement) => {
  const box = el.getBoundingClientRect();
  return box.width > 0 && box.height > 0;
};

export function regionsOf(root: ParentNode): HTMLElement[] {
  return [...root.querySelectorAll<HTMLElement>(regionSelector)].filter(
    // A panel's own named section is the panel again, one F6 later.
    (r) => shown(r) && sized(r) && !r.closest("[role=dialog], [aria-modal=true], [inert]") && !(r.tagName === "SECTION" && r.parentElement?.closest("aside")),
  );
}

// The region after (or before) the one holding the focus; from nowhere, the first (or last).
export function nextRegion(regions: readonly HTMLElement[], active: Element | null, back: boolean): HTMLElement | null {
  if (regions.length === 0) return null;
  // The innermost region holding the focus: a pane inside the screen, not the screen.
  let at = -1;
  regions.forEach((r, i) => {
    if (active && r.contains(active) && (at < 0 || regions[at].contains(r))) at = i;
  });
  const step = back ? -1 : 1;
  const next = at < 0 ? (back ? regions.length - 1 : 0) : (at + step + regions.length) % regions.length;
  return regions[next] ?? null;
}

function enter(region: HTMLElement) {
  const first = [...region.querySelectorAll<HTMLElement>(tabbable)].find((el) => shown(el) && el.tabIndex >= 0);
  if (first) {
    first.focus();
    return;
  }
  if (!region.hasAttribute("tabindex")) region.tabIndex = -1;
  region.focus();
}

export function useRegionKeys(): void {
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "F6" || e.ctrlKey || e.altKey || e.metaKey || e.defaultPrevented) return;
      // A dialog keeps the focus within itself.
      if (document.querySelector("[role=dialog], [role=alertdialog]")) return;
      const target = nextRegion(regionsOf(document), document.activeElement, e.shiftKey);
      if (!target) return;
      e.preventDefault();
      enter(target);
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);
}
