import { lazy } from "react";
import type { ScreenSlots } from "../domain/screenSlots";
import { AccountStatusCard } from "../features/account-status/AccountStatusScreen";
import { SessionExpiredScreen } from "../features/auth/SessionExpiredScreen";

// The screens areas show inside one another (see domain/screenSlots.tsx). The profile
// panel loads with the profile screen's chunk when first opened; the other two are the
// gates' own screens, already in the first chunk.
export const screenSlots: ScreenSlots = {
  ProfilePanel: lazy(() => import("../features/profile/ProfileScreen").then((m) => ({ default: m.ProfilePanelView }))),
  AccountStatusCard,
  SessionExpired: SessionExpiredScreen,
};
