import { useCallback, useState } from "react";
import { useTranslation } from "react-i18next";
import { Sheet, Stack, Switch } from "../../kit";
import { layerSet, layerSetKey, type LayerSet } from "./cluster";

// Which kinds of markers a map shows, kept per scope and user in local storage.

function readStored(key: string): unknown {
  try {
    const raw = localStorage.getItem(key);
    return raw ? (JSON.parse(raw) as unknown) : null;
  } catch {
    return null;
  }
}

export function useLayerSet(scope: "browse" | "rightNow", userId: string | null, showCruisingSpots: boolean) {
  const key = layerSetKey(scope, userId);
  const [stored, setStored] = useState<{ key: string; value: unknown }>(() => ({ key, value: readStored(key) }));
  const current = stored.key === key ? stored.value : readStored(key);
  const layers = layerSet(scope, showCruisingSpots, current);
  const change = useCallback(
    (next: LayerSet) => {
      try {
        localStorage.setItem(key, JSON.stringify(next));
      } catch (error) {
        console.warn("[map] layers not kept", error);
      }
      setStored({ key, value: next });
    },
    [key],
  );
  return [layers, change] as const;
}

const names: { key: keyof LayerSet; label: string; spots?: boolean }[] = [
  { key: "profiles", label: "browse_location.layer_profiles" },
  { key: "rightNow", label: "browse_location.layer_now" },
  { key: "spots", label: "browse_location.layer_spots", spots: true },
  { key: "inactiveSpots", label: "browse_location.layer_inactive_spots", spots: true },
  { key: "pendingSpots", label: "browse_location.layer_pending_spots", spots: true },
];

export interface LayersSheetProps {
  open: boolean;
  onOpenChange(open: boolean): void;
  layers: LayerSet;
  onChange(next: LayerSet): void;
  // The spot layers are offered only while the spots feature is.
  spotsOffered: boolean;
}

export function LayersSheet({ open, onOpenChange, layers, onChange, spotsOffered }: LayersSheetProps) {
  const { t } = useTranslation();
  return (
    <Sheet open={open} onOpenChange={onOpenChange} title={t("browse_location.layers")}>
      <Stack gap={2}>
        {names
          .filter((n) => spotsOffered || !n.spots)
          .map((n) => (
            <Switch key={n.key} label={t(n.label)} checked={layers[n.key]} onCheckedChange={(v) => onChange({ ...layers, [n.key]: v })} />
          ))}
      </Stack>
    </Sheet>
  );
}
