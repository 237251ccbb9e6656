// The languages other than English: their area files, built into one chunk per language
// (see the build's manualChunks). The table of those files is itself loaded only when a
// language other than English is first chosen.

import { areaName, ownNames, type Catalogue } from "./catalogue";

const otherAreas = import.meta.glob<Catalogue>(["./*/*.json", "!./en-US/*.json"], { import: "default" });

// A locale's catalogue: the area files it has so far and its own name.
export async function otherCatalogue(locale: string): Promise<Catalogue> {
  const files = Object.entries(otherAreas).filter(([path]) => path.startsWith(`./${locale}/`));
  const loaded = await Promise.all(files.map(async ([path, load]) => [areaName(path), await load()] as const));
  const name = ownNames[locale];
  return { ...(name ? { language_name: name } : {}), ...Object.fromEntries(loaded) };
}
