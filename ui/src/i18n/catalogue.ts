// The catalogues of the UI's languages. English (english.ts) is every other language's
// fallback and is fetched with the start-up work, before the first render; it is a chunk of
// its own so the page's first script does not carry it. Every other language has the same
// area files under its own tag (de-DE/chat.json, …), fetched when that language is first
// chosen (others.ts); a key it lacks shows the English text.

import languageNames from "./languages.json";

export type Catalogue = { [key: string]: string | Catalogue };

export function areaName(path: string): string {
  return path.slice(path.lastIndexOf("/") + 1, -".json".length);
}

// Each locale's name in its own language, for the language setting.
export const ownNames: Readonly<Record<string, string>> = languageNames;

// The English catalogue, loaded once however many ask.
let english: Promise<Catalogue> | null = null;
export function loadEnglish(): Promise<Catalogue> {
  english ??= import("./english").then(
    (m) => m.englishCatalogue,
    (error: unknown) => {
      // A later ask tries again (an update may have replaced the files).
      english = null;
      throw error;
    },
  );
  return english;
}

// A locale's catalogue: the area files it has so far and its own name.
export async function loadCatalogue(locale: string): Promise<Catalogue> {
  const { otherCatalogue } = await import("./others");
  return otherCatalogue(locale);
}
