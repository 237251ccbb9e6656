// The English texts, one file per area of the UI (named after its top-level group), merged
// into one catalogue. A screen adds its texts to its area's file, or a new file for a new area.
//
// The page loads this module as a chunk of its own (catalogue.ts, loadEnglish), beside the
// other start-up work and before the first render, so the first screen has its texts while
// the page's own script stays small. Code that needs the texts at once (tests, checks)
// imports it directly.

import { areaName, ownNames, type Catalogue } from "./catalogue";

const areas = import.meta.glob<Catalogue>("./en-US/*.json", { eager: true, import: "default" });

export const englishCatalogue: Catalogue = {
  language_name: ownNames["en-US"],
  ...Object.fromEntries(Object.entries(areas).map(([path, texts]) => [areaName(path), texts])),
};
