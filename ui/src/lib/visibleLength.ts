// How many characters a person sees in a text: an emoji built of several code points, a
// flag or a letter with its marks is one. Limits the user is told about in characters are
// counted this way, so what they see is what is measured.

const graphemes = new Intl.Segmenter(undefined, { granularity: "grapheme" });

// The first `count` characters of a text as the person sees them.
export function firstVisible(text: string, count: number): string {
  let end = 0;
  let taken = 0;
  for (const s of graphemes.segment(text)) {
    if (taken === count) break;
    end = s.index + s.segment.length;
    taken++;
  }
  return text.slice(0, end);
}

export function visibleLength(text: string): number {
  let count = 0;
  const segments = graphemes.segment(text)[Symbol.iterator]();
  while (!segments.next().done) count++;
  return count;
}
