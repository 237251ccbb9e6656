import { lazy } from "react";

// The privacy settings screen by its route under /settings/.
export const privacyScreens = {
  privacy: lazy(() => import("./PrivacyScreen")),
} as const;
