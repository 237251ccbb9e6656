import { LayoutGrid, List, Map as MapIcon } from "lucide-react";
import { useTranslation } from "react-i18next";
import { IconButton } from "../../kit";
import type { BrowseView } from "./viewMode";

// The browse screen's Grid/Map switch; `list` names the first view a list (the Now feed).
export function ViewSwitch({ view, onChange, list = false }: { view: BrowseView; onChange(view: BrowseView): void; list?: boolean }) {
  const { t } = useTranslation();
  return (
    <div className="mp-switch" role="group" aria-label={t("browse_location.view")}>
      <IconButton
        size="sm"
        label={list ? t("browse_location.view_list") : t("browse_location.view_grid")}
        icon={list ? <List /> : <LayoutGrid />}
        aria-pressed={view === "grid"}
        onClick={() => onChange("grid")}
      />
      <IconButton size="sm" label={t("browse_location.view_map")} icon={<MapIcon />} aria-pressed={view === "map"} onClick={() => onChange("map")} />
    </div>
  );
}
