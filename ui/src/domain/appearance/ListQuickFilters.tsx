import { useMemo } from "react";
import { defaultGridQuick, defaultInboxQuick, defaultNowQuick } from "../../prefs/schema";
import { usePreferences } from "../../prefs/PreferencesProvider";
import { QuickFilterEditor } from "./QuickFilterEditor";

// One quick-filter editor per list, each writing its own preference: a list screen
// names itself, says which filters it offers right now and how each is labelled.

export const quickFilterLists = {
  grid: { preference: "gridQuickFilters", defaults: defaultGridQuick },
  inbox: { preference: "inboxQuickFilters", defaults: defaultInboxQuick },
  rightNow: { preference: "rightNowQuickFilters", defaults: defaultNowQuick },
} as const;

export type QuickFilterList = keyof typeof quickFilterLists;

// The list's chosen quick filters, in order, that it offers at the moment: the same array
// while neither changes, so what a screen makes from them can be kept.
export function useQuickFilters(list: QuickFilterList, offered: readonly string[]): string[] {
  const chosen = usePreferences()[quickFilterLists[list].preference];
  return useMemo(() => chosen.filter((k) => offered.includes(k)), [chosen, offered]);
}

export function ListQuickFilterEditor({
  list,
  open,
  onOpenChange,
  offered,
  labelOf,
  hiddenWhileExploring,
}: {
  list: QuickFilterList;
  open: boolean;
  onOpenChange(open: boolean): void;
  offered: readonly string[];
  labelOf(key: string): string;
  hiddenWhileExploring?: readonly string[];
}) {
  const prefs = usePreferences();
  const { preference, defaults } = quickFilterLists[list];
  return (
    <QuickFilterEditor
      open={open}
      onOpenChange={onOpenChange}
      chosen={prefs[preference]}
      offered={offered}
      defaults={defaults}
      labelOf={labelOf}
      hiddenWhileExploring={hiddenWhileExploring}
      onChange={(next) =>
        void prefs.setPreferences({ [preference]: next }).catch((e: unknown) => console.warn(`[${list}] quick filters not stored`, e))
      }
    />
  );
}
