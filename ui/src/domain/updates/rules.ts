// The update rules that need no shell: channels, the updater's check answer, version
// texts and the release list.

export const mainChannel = "main";
const contributorCode = /^[a-z0-9_-]{1,32}$/;

// A stored channel as the updater takes it; anything else reads as the main channel.
export function parseChannel(stored: string | null): string {
  if (stored === "main" || stored === "development") return stored;
  if (stored?.startsWith("contrib-") && contributorCode.test(stored.slice("contrib-".length))) return stored;
  return mainChannel;
}

// A contributor's code as typed, or null when it is no valid code.
export function contributorChannel(code: string): string | null {
  const c = code.trim().toLowerCase();
  return contributorCode.test(c) ? `contrib-${c}` : null;
}

// "Stable" and "Development" by their catalogue keys; a contributor channel by its handle.
export function channelDisplay(channel: string): { key: string } | { text: string } {
  if (channel === "main") return { key: "update_prompt.stable" };
  if (channel === "development") return { key: "update_prompt.development" };
  return { text: channel.startsWith("contrib-") ? channel.slice("contrib-".length) : channel };
}

export interface CheckResult {
  available: boolean;
  version: string | null;
  requiresBinaryUpdate: boolean;
  notes: string | null;
}

const binaryMarker = "[BINARY_REQUIRED]";

export function toCheckResult(answer: unknown): CheckResult {
  const a = (answer ?? {}) as { available?: unknown; version?: unknown; notes?: unknown };
  const notesText = typeof a.notes === "string" ? a.notes : null;
  const requiresBinaryUpdate = notesText?.includes(binaryMarker) ?? false;
  const rest = requiresBinaryUpdate ? notesText!.replace(binaryMarker, "").trim() : notesText;
  return {
    available: a.available === true,
    version: typeof a.version === "string" ? a.version : null,
    requiresBinaryUpdate,
    notes: rest === "" ? null : rest,
  };
}

// A bundle version "<shown>-ota.<anything>.<unix seconds>": the shown part and the build time.
export function bundleVersionParts(version: string): { shown: string; builtAt: Date | null } {
  const m = /^(.*?)-ota\..*\.(\d{9,})$/.exec(version);
  if (!m) return { shown: version, builtAt: null };
  return { shown: m[1]!, builtAt: new Date(Number(m[2]) * 1000) };
}

// The commit a bundle was built from, when its version names one between "-ota." and
// the build time ("2.1.0-ota.3f9c2ab.1765843200").
export function bundleCommitOf(version: string | null | undefined): string | null {
  const m = /-ota\.(?:.*\.)?([0-9a-f]{7,40})\.\d{9,}$/i.exec(version ?? "");
  return m ? m[1]!.toLowerCase() : null;
}

// Semantic versions, coerced: a leading "v" and missing parts are forgiven.
export interface Semver {
  major: number;
  minor: number;
  patch: number;
  pre: string[];
}

export function coerce(text: string): Semver | null {
  const m = /(\d+)(?:\.(\d+))?(?:\.(\d+))?(?:-([0-9A-Za-z.-]+))?/.exec(text.trim().replace(/^v/i, ""));
  if (!m) return null;
  return { major: Number(m[1]), minor: Number(m[2] ?? 0), patch: Number(m[3] ?? 0), pre: m[4] ? m[4].split(".") : [] };
}

export function isSemver(text: string): boolean {
  return /^v?\d+\.\d+\.\d+(?:-[0-9A-Za-z.-]+)?(?:\+[0-9A-Za-z.-]+)?$/.test(text.trim());
}

function comparePre(a: string[], b: string[]): number {
  if (!a.length || !b.length) return a.length ? -1 : b.length ? 1 : 0;
  for (let i = 0; i < Math.max(a.length, b.length); i++) {
    if (a[i] === undefined) return -1;
    if (b[i] === undefined) return 1;
    const [x, y] = [a[i]!, b[i]!];
    const nx = /^\d+$/.test(x), ny = /^\d+$/.test(y);
    if (nx && ny && Number(x) !== Number(y)) return Number(x) - Number(y);
    if (nx !== ny) return nx ? -1 : 1;
    if (x !== y) return x < y ? -1 : 1;
  }
  return 0;
}

export function compareVersions(a: string, b: string): number {
  const x = coerce(a), y = coerce(b);
  if (!x || !y) return 0;
  return x.major - y.major || x.minor - y.minor || x.patch - y.patch || comparePre(x.pre, y.pre);
}

export interface Release {
  name: string;
  url: string;
  draft: boolean;
  prerelease: boolean;
  publishedAt: string | null;
  assets: { name: string; url: string }[];
  version: string | null;
  commit: string | null;
}

export function releaseVersion(name: string): string | null {
  for (const word of name.split(/\s+/)) {
    if (/^v\d/.test(word) && isSemver(word)) return word.slice(1);
  }
  return null;
}

export function toRelease(raw: unknown): Release {
  const r = (raw ?? {}) as Record<string, unknown>;
  const name = typeof r.name === "string" ? r.name : "";
  const assets = Array.isArray(r.assets) ? r.assets : [];
  return {
    name,
    url: typeof r.html_url === "string" ? r.html_url : "",
    draft: r.draft === true,
    prerelease: r.prerelease === true,
    publishedAt: typeof r.published_at === "string" ? r.published_at : null,
    assets: assets.map((a) => {
      const x = (a ?? {}) as Record<string, unknown>;
      return { name: String(x.name ?? ""), url: String(x.browser_download_url ?? "") };
    }),
    version: releaseVersion(name),
    commit: /\(([0-9a-f]{7,40})\)\s*$/i.exec(name)?.[1] ?? null,
  };
}

const alwaysOutdated = new Set(["0.5.0", "0.5.1", "0.5.2", "0.5.3", "0.5.4", "5.0.0", "5.1.0", "5.2.0", "5.3.0", "5.4.0"]);

// The releases newer than the running version, newest first (drafts never count).
export function newerReleases(running: string, releases: readonly Release[], withPrereleases: boolean): Release[] {
  return releases
    .filter((r) => !r.draft && r.version && (withPrereleases || !r.prerelease) && compareVersions(r.version, running) > 0)
    .sort((a, b) => compareVersions(b.version!, a.version!));
}

export function isOutdated(running: string, releases: readonly Release[], withPrereleases: boolean): boolean {
  return alwaysOutdated.has(running.replace(/^v/, "")) || newerReleases(running, releases, withPrereleases).length > 0;
}
