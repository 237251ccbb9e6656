// The English texts, one file per area of the UI (named after its top-level group),
// merged into one catalogue when the module loads. They ship inside the page's own
// script because English is also every other language's fallback: no request stands
// between start-up and the first screen's texts. A screen adds its texts to its
// area's file, or a new file for a new area.
//
// Every other language has the same files under its own tag (de-DE/chat.json, …). Its
// areas are built into one chunk per language (see the build's manualChunks), fetched
// when that language is first chosen; a key it lacks shows the English text.

import languageNames from "./languages.json";

export type Catalogue = { [key: string]: string | Catalogue };

const areas = import.meta.glob<Catalogue>("./en-US/*.json", { eager: true, import: "default" });
const otherAreas = import.meta.glob<Catalogue>(["./*/*.json", "!./en-US/*.json"], { import: "default" });

export function areaName(path: string): string {
  return path.slice(path.lastIndexOf("/") + 1, -".json".length);
}

// Each locale's name in its own language, for the language setting.
export const ownNames: Readonly<Record<string, string>> = languageNames;

export const englishCatalogue: Catalogue = {
  language_name: ownNames["en-US"],
  ...Object.fromEntries(Object.entries(areas).map(([path, texts]) => [areaName(path), texts])),
};

// A locale's catalogue: the area files it has so far and its own name.
export async function loadCatalogue(locale: string): Promise<Catalogue> {
  const files = Object.entries(otherAreas).filter(([path]) => path.startsWith(`./${locale}/`));
  const loaded = await Promise.all(files.map(async ([path, load]) => [areaName(path), await load()] as const));
  const name = ownNames[locale];
  return { ...(name ? { language_name: name } : {}), ...Object.fromEntries(loaded) };
}
