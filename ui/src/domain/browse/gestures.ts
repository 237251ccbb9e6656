// What a click on a card means. Without a double tap set up a click opens the profile at
// once; with one, a first click waits a short while for a second on the same card: two make
// a double click, one alone still opens the profile once the wait is over.

export const DOUBLE_CLICK_MS = 250;
export const TAP_ANIMATION_MS = 1200;

export interface ClickGateOptions {
  doubleEnabled: () => boolean;
  onSingle: (id: string) => void;
  onDouble: (id: string) => void;
  waitMs?: number;
  setTimer?: (run: () => void, ms: number) => unknown;
  clearTimer?: (timer: unknown) => void;
}

export class ClickGate {
  private pending: { id: string; timer: unknown } | null = null;
  private readonly waitMs: number;
  private readonly setTimer: (run: () => void, ms: number) => unknown;
  private readonly clearTimer: (timer: unknown) => void;

  constructor(private options: ClickGateOptions) {
    this.waitMs = options.waitMs ?? DOUBLE_CLICK_MS;
    this.setTimer = options.setTimer ?? ((run, ms) => setTimeout(run, ms));
    this.clearTimer = options.clearTimer ?? ((timer) => clearTimeout(timer as ReturnType<typeof setTimeout>));
  }

  click(id: string): void {
    const pending = this.pending;
    if (pending) {
      this.clearTimer(pending.timer);
      this.pending = null;
      if (pending.id === id) {
        this.options.onDouble(id);
        return;
      }
      // A click on another card settles the first as the single click it was.
      this.options.onSingle(pending.id);
    }
    if (!this.options.doubleEnabled()) {
      this.options.onSingle(id);
      return;
    }
    const timer = this.setTimer(() => {
      if (this.pending?.id !== id) return;
      this.pending = null;
      this.options.onSingle(id);
    }, this.waitMs);
    this.pending = { id, timer };
  }

  // A screen hands in its newest handlers and preferences after each draw.
  update(handlers: Pick<ClickGateOptions, "doubleEnabled" | "onSingle" | "onDouble">): void {
    this.options = { ...this.options, ...handlers };
  }

  // A menu or a navigation in between: the waiting click is dropped, not replayed.
  cancel(): void {
    if (this.pending) this.clearTimer(this.pending.timer);
    this.pending = null;
  }
}

// Whether the window is wide enough to keep the grid beside an opened profile.
export const PANEL_MIN_WIDTH = 640;
export const opensInPanel = (windowWidth: number) => windowWidth >= PANEL_MIN_WIDTH;

// The one-time introduction to these gestures.
export const GESTURE_INTRO_KEY = "tz-grid-gestures-intro-seen";
export const gestureIntroDue = (stored: string | null, hasCards: boolean, hasLocation: boolean) => stored !== "true" && hasCards && hasLocation;

// A tap from the grid is refused while one to that profile is on its way, when the profile
// says one was already sent, or when one was sent from here within the last day.
export const TAP_WINDOW_MS = 24 * 60 * 60_000;
export function canTapFromGrid(input: { sending: boolean; detailTapSent: boolean; sentAt: number | null; now: number }): boolean {
  if (input.sending || input.detailTapSent) return false;
  return input.sentAt === null || input.now - input.sentAt >= TAP_WINDOW_MS;
}
