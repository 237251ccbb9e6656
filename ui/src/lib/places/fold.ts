// A name as the place search compares it: without accents, case or apostrophes, dashes and
// runs of white space alike. The gazetteer's keys are folded by this same function at build
// time (ui/build/gazetteer.ts), so what is typed and what is stored always meet.
const letters: Record<string, string> = { ß: "ss", æ: "ae", œ: "oe", ø: "o", ł: "l", ɫ: "l", đ: "d", ð: "d", ı: "i", þ: "th" };

export function fold(text: string): string {
  return text
    .normalize("NFD")
    .replace(/\p{M}+/gu, "")
    .toLowerCase()
    .replace(/[ßæœøłɫđðıþ]/g, (c) => letters[c] ?? c)
    .replace(/['’`]/g, "")
    .replace(/[‐-―]/g, "-")
    .replace(/\s+/g, " ")
    .trim();
}
