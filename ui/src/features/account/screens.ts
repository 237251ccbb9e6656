import { lazy } from "react";

// The account area's screens, loaded on first use.
export const AccountScreen = lazy(() => import("./AccountScreen"));
