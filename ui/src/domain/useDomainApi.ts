import { useMemo } from "react";
import { useTranslation } from "react-i18next";
import type { Translate } from "../net/errors";
import { pageServiceDeps, type ServiceDeps } from "../net/domain";

// The domain methods of the resources a component names (`useDomainApi(makeSettingsApi,
// makeSpotsApi)`), made on the page's service and its current language. The object stays
// the same for as long as the language does, so effects and query options may depend on it.

type Maker = (deps: ServiceDeps) => object;
type Joined<U> = (U extends unknown ? (u: U) => void : never) extends (j: infer J) => void ? J : never;

export function useDomainApi<const M extends readonly Maker[]>(...makers: M): Joined<ReturnType<M[number]>> {
  const { t } = useTranslation();
  return useMemo(
    () => Object.assign({}, ...makers.map((make) => make({ fetchRest: pageServiceDeps.fetchRest, t: t as Translate }))),
    // The makers are module-level functions: a call site's list never changes.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [t],
  );
}
