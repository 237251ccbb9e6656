import { lazy } from "react";
import type { ScreenSlots } from "../domain/screenSlots";
import { SessionExpiredScreen } from "../features/auth/SessionExpiredScreen";

// A ban or a restriction's card: seldom shown, so its code (the appeal form, the backup
// export) loads when it first is, by the account-status gate or a preview.
export const AccountStatusCard = lazy(() =>
  import("../features/account-status/AccountStatusScreen").then((m) => ({ default: m.AccountStatusCard })),
);

// The screens areas show inside one another (see domain/screenSlots.tsx). The profile
// panel loads with the profile screen's chunk when first opened, the status card with its
// own; the expired-session screen is a gate's own, already in the first chunk.
export const screenSlots: ScreenSlots = {
  ProfilePanel: lazy(() => import("../features/profile/ProfileScreen").then((m) => ({ default: m.ProfilePanelView }))),
  AccountStatusCard,
  SessionExpired: SessionExpiredScreen,
};
