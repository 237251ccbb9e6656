import { lazy } from "react";

// The issue reports' settings screens by route.
export const issueScreens = {
  "/settings/report-issue": lazy(() => import("./IssueFormScreen")),
  "/settings/issues": lazy(() => import("./IssueBoardScreen")),
};
