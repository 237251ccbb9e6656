import { createContext, useContext, type ComponentType, type ReactNode } from "react";
import type { AccountStatus } from "./auth/session";

// Whole screens one area shows inside another: the grid opens a profile beside it, the
// developer screen previews the one-off screens. An area never imports another, so the
// app, which knows every area, hands these screens down and an area asks for them here
// by what they are.

// The list a profile beside it was opened from, which then owns closing it and moving
// through its profiles.
export interface ProfilePanelFrame {
  listIds: readonly string[];
  onClose: () => void;
  onStep: (profileId: string) => void;
  onBlocked: (profileId: string) => void;
}

export interface ScreenSlots {
  // One profile in a panel beside a list (loaded lazily: it carries the whole profile screen).
  ProfilePanel: ComponentType<{ profileId: string; frame: ProfilePanelFrame }>;
  // The card a ban or a restriction shows in place of the app; `onLeave` makes it a preview.
  AccountStatusCard: ComponentType<{ status: AccountStatus; onLeave?: () => void }>;
  // The screen an expired session shows in place of the app; `onLeave` makes it a preview.
  SessionExpired: ComponentType<{ onLeave?: () => void }>;
}

const ScreenSlotsContext = createContext<ScreenSlots | null>(null);

export function ScreenSlotsProvider({ slots, children }: { slots: ScreenSlots; children: ReactNode }) {
  return <ScreenSlotsContext.Provider value={slots}>{children}</ScreenSlotsContext.Provider>;
}

export function useScreenSlots(): ScreenSlots {
  const slots = useContext(ScreenSlotsContext);
  // Only the app tree provides them; a part drawn outside it has no screen to show.
  if (!slots) throw new Error("useScreenSlots: no ScreenSlotsProvider above this component");
  return slots;
}
