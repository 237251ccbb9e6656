import { readFileSync } from "node:fs";
import { dirname, relative } from "node:path";

// The browser suites' shards, filled by measured seconds instead of by file count. Vitest's
// own split gives each shard the same number of files in the order of their paths' hashes;
// the full-stack files take from a few seconds to well over a minute, so one shard ran half
// as long again as another and the test run waited on it alone.
//
// `secondsFile` lists each file's seconds (a JSON object keyed by the path from its own
// folder); a file not listed yet counts as the listed files' mean, so a new suite still
// lands in exactly one shard. Every shard's process computes the same split from the same
// list of files, the longest placed first, each on the shard with the fewest seconds so far.
export function splitBySeconds(files: readonly { key: string; seconds?: number }[], count: number): number[] {
  const known = files.map((f) => f.seconds).filter((s): s is number => s !== undefined);
  const fallback = known.length ? known.reduce((a, b) => a + b, 0) / known.length : 1;
  const order = files
    .map((f, at) => ({ at, key: f.key, seconds: f.seconds ?? fallback }))
    .sort((a, b) => b.seconds - a.seconds || (a.key < b.key ? -1 : a.key > b.key ? 1 : 0));
  const load = new Array<number>(count).fill(0);
  const shardOf = new Array<number>(files.length);
  for (const f of order) {
    const lightest = load.indexOf(Math.min(...load));
    shardOf[f.at] = lightest;
    load[lightest] += f.seconds;
  }
  return shardOf;
}

// The shard (from 0) of each module, by the seconds `secondsFile` lists for it.
export function measuredSplit(secondsFile: string): (moduleIds: readonly string[], count: number) => number[] {
  const seconds = JSON.parse(readFileSync(secondsFile, "utf8")) as Record<string, number>;
  const folder = dirname(secondsFile);
  return (moduleIds, count) =>
    splitBySeconds(
      moduleIds.map((id) => {
        const key = relative(folder, id).replaceAll("\\", "/");
        return { key, seconds: seconds[key] };
      }),
      count,
    );
}
