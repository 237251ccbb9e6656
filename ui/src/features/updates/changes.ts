import { fetchRest } from "../../net/service";

// The commits between the build a person runs and the one offered, from the code host's
// compare answer, so an update prompt can say what changes.

export const changesRepository = "qarvo/qarvo-desktop";

export interface Change {
  sha: string;
  title: string;
  author: string | null;
  date: string | null;
  merge: boolean;
}

export interface ChangeList {
  changes: Change[];
  total: number;
}

const commitId = /^[0-9a-f]{7,40}$/i;

// Only between two known ids, and not when one names the other (the same build).
export function changeRange(from: string | null | undefined, to: string | null | undefined): { from: string; to: string } | null {
  if (!from || !to || !commitId.test(from) || !commitId.test(to)) return null;
  const a = from.toLowerCase();
  const b = to.toLowerCase();
  if (a.startsWith(b) || b.startsWith(a)) return null;
  return { from: a, to: b };
}

type Loose = Record<string, unknown>;
const record = (v: unknown): Loose => (typeof v === "object" && v !== null && !Array.isArray(v) ? (v as Loose) : {});
const text = (v: unknown): string | null => (typeof v === "string" && v !== "" ? v : null);

export function toChange(raw: unknown): Change | null {
  const c = record(raw);
  const sha = text(c.sha);
  if (!sha) return null;
  const commit = record(c.commit);
  const author = record(commit.author);
  const message = typeof commit.message === "string" ? commit.message : "";
  return {
    sha,
    title: message.split("\n", 1)[0]!.trim(),
    author: text(record(c.author).login) ?? text(author.name),
    date: text(author.date),
    merge: Array.isArray(c.parents) && c.parents.length > 1,
  };
}

export function toChangeList(body: unknown): ChangeList {
  const b = record(body);
  if (!Array.isArray(b.commits)) throw new Error("Compare: unexpected response");
  const changes = b.commits.map(toChange).filter((c): c is Change => c !== null);
  const total = typeof b.total_commits === "number" ? Math.max(b.total_commits, changes.length) : changes.length;
  return { changes, total };
}

export async function fetchChanges(range: { from: string; to: string }): Promise<ChangeList> {
  const path = `/repos/${changesRepository}/compare/${range.from}...${range.to}?per_page=250`;
  const res = await fetchRest(path, { unauthenticated: true });
  if (res.status < 200 || res.status > 299) throw new Error(`Compare failed (${res.status})`);
  return toChangeList(res.json());
}
