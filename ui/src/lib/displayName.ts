// The name a person is shown under: the first of the given names that is not blank (a local
// nickname goes first), else the catalogue's stand-in the caller hands in. Never an id: a
// number is no name to a person reading it.
export function displayNameOr(fallback: string, ...names: (string | null | undefined)[]): string {
  for (const name of names) {
    const trimmed = name?.trim();
    if (trimmed) return trimmed;
  }
  return fallback;
}
