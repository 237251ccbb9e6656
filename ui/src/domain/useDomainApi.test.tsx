// @vitest-environment jsdom
import { act } from "react";
import { createRoot } from "react-dom/client";
import { describe, expect, it } from "vitest";
import { recordingService } from "../net/recordingService";
import { makeAccountApi } from "./account/api";
import { makeAutomationApi } from "./automation/api";
import { makeHealthApi } from "./health/api";
import { makeInsightsApi } from "./insights/api";
import { makeIssuesApi } from "./issues/api";
import { makeLegalApi } from "./legal/api";
import { makeLocationApi } from "./location/api";
import { makeNetworkApi } from "./network/api";
import { makeProfilesApi } from "./profiles/api";
import { makeRightNowApi } from "./right-now/api";
import { makeSafetyApi } from "./safety/api";
import { makeSettingsApi } from "./settings/api";
import { makeSpotsApi } from "./spots/api";
import { makeVerificationApi } from "./verification/api";
import { useDomainApi } from "./useDomainApi";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

// The resources screens join with useDomainApi: a method of one would silently replace
// another's of the same name.
const joined = [
  makeAccountApi,
  makeLegalApi,
  makeSettingsApi,
  makeProfilesApi,
  makeLocationApi,
  makeVerificationApi,
  makeInsightsApi,
  makeNetworkApi,
  makeSafetyApi,
  makeRightNowApi,
  makeSpotsApi,
  makeHealthApi,
  makeAutomationApi,
  makeIssuesApi,
];

describe("useDomainApi", () => {
  it("joins resources whose method names no two share", () => {
    const { deps } = recordingService();
    const names = joined.flatMap((make) => Object.keys(make(deps)));
    expect(names.filter((n, i) => names.indexOf(n) !== i)).toEqual([]);
  });

  it("hands a component the same object, with each named resource's methods, at every render", async () => {
    const seen: object[] = [];
    function Probe({ n }: { n: number }) {
      const api = useDomainApi(makeAccountApi, makeSpotsApi);
      seen.push(api);
      return <span>{typeof api.getPasswordPolicy === "function" && typeof api.getCruisingSpots === "function" ? n : -n}</span>;
    }
    const host = document.createElement("div");
    const root = createRoot(host);
    await act(async () => root.render(<Probe n={1} />));
    await act(async () => root.render(<Probe n={2} />));
    expect(host.textContent).toBe("2");
    await act(async () => root.unmount());
    expect(seen.length).toBeGreaterThanOrEqual(2);
    expect(new Set(seen).size).toBe(1);
  });
});
