// Hides kept in the old device-only table move to the service once: each is hidden there
// unless it already is, then leaves the table and is announced to the grid. A hide that
// fails stays in the table for the next start.

export const hideStateEvent = "tz:grid-hide-state";

export interface LegacyHideDeps {
  legacyIds(): Promise<string[]>;
  remoteIds(): Promise<string[]>;
  hide(profileId: string): Promise<void>;
  forget(profileId: string): Promise<void>;
  announce(profileId: string, hidden: boolean): void;
}

export async function moveLegacyHides(deps: LegacyHideDeps): Promise<string[]> {
  const legacy = await deps.legacyIds();
  if (legacy.length === 0) return [];
  const already = new Set(await deps.remoteIds());
  const moved: string[] = [];
  for (const id of legacy) {
    try {
      if (!already.has(id)) await deps.hide(id);
    } catch {
      continue;
    }
    await deps.forget(id);
    deps.announce(id, true);
    moved.push(id);
  }
  return moved;
}
