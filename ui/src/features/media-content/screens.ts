import { lazy } from "react";

// The media-content settings screen by its route under /settings/.
export const mediaContentScreens = {
  media: lazy(() => import("./MediaContentScreen")),
} as const;
