import { describe } from "vitest";
import { catalogueTable } from "../../net/catalogueTable";
import { makeInsightsApi, type InsightsApi } from "./api";

const failure = "insights.errors.failed";

describe("insights calls", () => {
  catalogueTable<InsightsApi>(makeInsightsApi, {
    getOwnInsights: {
      run: (a) => a.getOwnInsights(),
      sends: { method: "GET", path: "/api/v1/me/insights", query: {} },
      answer: { tapRate: 0.46 },
      gives: { tapRate: 0.46 },
      failure,
    },
    setInsightsShownToOthers: {
      run: (a) => a.setInsightsShownToOthers(false),
      sends: { method: "PUT", path: "/api/v1/me/insights/visibility", query: {}, body: { showToOthers: false } },
      failure,
    },
    getProfileInsights: {
      run: (a) => a.getProfileInsights("12"),
      sends: { method: "GET", path: "/api/v1/profiles/12/insights", query: {} },
      answer: {},
      failure,
    },
  });
});
