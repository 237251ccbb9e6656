import { lazy } from "react";

// The automation area's settings screens by route.
export const automationScreens = {
  "/settings/automation": lazy(() => import("./AutomationScreen")),
  "/settings/blocked": lazy(() => import("./BlockedScreen")),
  "/settings/hidden": lazy(() => import("./HiddenScreen")),
};
