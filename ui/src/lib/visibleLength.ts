// How many characters a person sees in a text: an emoji built of several code points, a
// flag or a letter with its marks is one. Limits the user is told about in characters are
// counted this way, so what they see is what is measured.

const graphemes = new Intl.Segmenter(undefined, { granularity: "grapheme" });

export function visibleLength(text: string): number {
  let count = 0;
  for (const _ of graphemes.segment(text)) count++;
  return count;
}
