import { useMemo } from "react";
import { useTranslation } from "react-i18next";
import type { FetchRestOptions, RestResponse } from "../net/service";
import type { Translate } from "../net/errors";
import { pageServiceDeps, type ServiceDeps } from "../net/domain";
import { makeAccountApi } from "./account/api";
import { makeHealthApi } from "./health/api";
import { makeAutomationApi } from "./automation/api";
import { makeIssuesApi } from "./issues/api";
import { makeInsightsApi } from "./insights/api";
import { makeLegalApi } from "./legal/api";
import { makeLocationApi } from "./location/api";
import { makeNetworkApi } from "./network/api";
import { makeProfilesApi } from "./profiles/api";
import { makeRightNowApi } from "./right-now/api";
import { makeSafetyApi } from "./safety/api";
import { makeSettingsApi } from "./settings/api";
import { makeSpotsApi } from "./spots/api";
import { makeVerificationApi } from "./verification/api";

// Every area's domain methods as one object, for screens that reach across areas and for
// the call inspector, which also sends any path as it is typed (`request`). It sits above
// the areas so the call layer below never imports a screen area.

export const serviceAreas = {
  account: makeAccountApi,
  legal: makeLegalApi,
  settings: makeSettingsApi,
  profiles: makeProfilesApi,
  location: makeLocationApi,
  verification: makeVerificationApi,
  insights: makeInsightsApi,
  network: makeNetworkApi,
  safety: makeSafetyApi,
  rightNow: makeRightNowApi,
  spots: makeSpotsApi,
  health: makeHealthApi,
  automation: makeAutomationApi,
  issues: makeIssuesApi,
};

export function makeServiceApi(deps: ServiceDeps) {
  return {
    ...makeAccountApi(deps),
    ...makeLegalApi(deps),
    ...makeSettingsApi(deps),
    ...makeProfilesApi(deps),
    ...makeLocationApi(deps),
    ...makeVerificationApi(deps),
    ...makeInsightsApi(deps),
    ...makeNetworkApi(deps),
    ...makeSafetyApi(deps),
    ...makeRightNowApi(deps),
    ...makeSpotsApi(deps),
    ...makeHealthApi(deps),
    ...makeAutomationApi(deps),
    ...makeIssuesApi(deps),
    request: (path: string, options?: FetchRestOptions): Promise<RestResponse> => deps.fetchRest(path, options),
  };
}

export type ServiceApi = ReturnType<typeof makeServiceApi>;

// The same object for as long as the language stays the same.
export function useServiceApi(): ServiceApi {
  const { t } = useTranslation();
  return useMemo(() => makeServiceApi({ fetchRest: pageServiceDeps.fetchRest, t: t as Translate }), [t]);
}
