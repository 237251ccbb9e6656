// The English texts, one file per area of the UI (named after its top-level group),
// merged into one catalogue when the module loads. They ship inside the page's own
// script because English is also every other language's fallback: no request stands
// between start-up and the first screen's texts. A screen adds its texts to its
// area's file, or a new file for a new area.

export type Catalogue = { [key: string]: string | Catalogue };

const areas = import.meta.glob<Catalogue>("./en-US/*.json", { eager: true, import: "default" });

export function areaName(path: string): string {
  return path.slice(path.lastIndexOf("/") + 1, -".json".length);
}

export const englishCatalogue: Catalogue = {
  language_name: "English (United States)",
  ...Object.fromEntries(Object.entries(areas).map(([path, texts]) => [areaName(path), texts])),
};
