import { useState } from "react";
import { readKey, writeKey } from "../../storage/local";

// Grid or map on the browse screen: the service's flag says whether the map is offered,
// the person's last choice is kept per account.

export type BrowseView = "grid" | "map";

export function viewModeKey(userId: string | null): string {
  return `grid-view-mode:${userId ?? "anon"}`;
}

export function storedView(value: string | null): BrowseView {
  return value === "map" ? "map" : "grid";
}

// The flag's values that offer the map beside the grid.
export function mapOffered(flagValue: unknown): boolean {
  return flagValue === "map" || flagValue === "both";
}

export function useBrowseView(userId: string | null, offered: boolean): [BrowseView, (view: BrowseView) => void] {
  const [chosen, setChosen] = useState<{ userId: string | null; view: BrowseView }>(() => ({ userId, view: storedView(readKey(viewModeKey(userId))) }));
  const view = chosen.userId === userId ? chosen.view : storedView(readKey(viewModeKey(userId)));
  const choose = (next: BrowseView) => {
    writeKey(viewModeKey(userId), next === "map" ? "map" : "list");
    setChosen({ userId, view: next });
  };
  return [offered ? view : "grid", choose];
}
