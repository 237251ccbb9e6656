// @vitest-environment jsdom
import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, describe, expect, it, vi } from "vitest";
import { ApiProblem } from "../../net/errors";
import { profileKeys } from "../../domain/profiles/api";
import { useProfileLoad, type Loaded } from "./useProfileLoad";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

vi.mock("../../db", () => ({ profileDb: () => ({}), getProfileSnapshot: () => Promise.resolve(null) }));
vi.mock("../../domain/location/preferences", () => ({ userDatabase: () => Promise.resolve({}) }));

let root: Root | null = null;
afterEach(() => {
  act(() => root?.unmount());
  root = null;
});

const live = { id: "7", displayName: "Live" };
const memory = { id: "7", displayName: "Memory" };
const stored = { id: "7", displayName: "Stored" };

interface Case {
  memoryAgeMs: number | null;
  // Put back from the offline cache at start-up, which marks it stale.
  restored?: boolean;
  snapshot: Record<string, unknown> | null;
  answer: Record<string, unknown> | Error;
}

async function load({ memoryAgeMs, restored, snapshot, answer }: Case, last: string): Promise<{ seen: Loaded[]; views: number }> {
  const queryClient = new QueryClient();
  if (memoryAgeMs !== null) queryClient.setQueryData(profileKeys.detail("7"), memory, { updatedAt: Date.now() - memoryAgeMs });
  if (restored) await queryClient.invalidateQueries({ queryKey: profileKeys.detail("7") });
  let views = 0;
  const seen: Loaded[] = [];
  // A copy from memory or the device is on the screen before the service answers, as over
  // a network; waiting for it keeps a busy machine from folding the two into one render.
  const copyFirst = (memoryAgeMs !== null && memoryAgeMs < 5 * 60_000) || snapshot !== null;
  const api = {
    getProfileDetail: () =>
      new Promise((resolve, reject) => {
        const reply = () => {
          if (copyFirst && !seen.some((l) => l.status !== "loading")) return void setTimeout(reply, 5);
          if (answer instanceof Error) reject(answer);
          else resolve({ ...answer });
        };
        setTimeout(reply, 5);
      }),
    recordProfileView: () => {
      views++;
      return Promise.resolve();
    },
  } as never;
  const readSnapshot = () => Promise.resolve(snapshot);
  function Probe() {
    seen.push(useProfileLoad("7", { api, snapshot: readSnapshot }).loaded);
    return null;
  }
  const element = document.createElement("div");
  root = createRoot(element);
  await act(async () => {
    root!.render(
      <QueryClientProvider client={queryClient}>
        <Probe />
      </QueryClientProvider>,
    );
  });
  // A busy machine may run the answer's timer and its render after any fixed wait: wait for
  // the state expected last, then a little more for any that should not follow it.
  for (let waited = 0; waited < 10_000 && (seen.length === 0 || shown(seen.at(-1)!) !== last); waited += 20)
    await act(async () => new Promise((r) => setTimeout(r, 20)));
  await act(async () => new Promise((r) => setTimeout(r, 20)));
  return { seen, views };
}

const shown = (l: Loaded) => (l.status === "ready" ? `${String(l.raw.displayName)}${l.saved ? " (saved)" : ""}` : l.status === "failed" ? `failed: ${l.message}` : "loading");
const failure = new ApiProblem("Service down", 502, { code: "bad_gateway" });
const gone = new ApiProblem("Couldn't load profile details.", 404, { code: "not_found" });
const blocked = new ApiProblem("Blocked", 403, { code: "profile_blocked" });

describe("loading a profile", () => {
  it.each<[string, Case, string[]]>([
    ["memory, then the live answer", { memoryAgeMs: 1000, snapshot: stored, answer: live }, ["Memory", "Live"]],
    ["memory kept when the service fails", { memoryAgeMs: 1000, snapshot: stored, answer: failure }, ["Memory"]],
    ["memory replaced by the saved copy when the profile is gone", { memoryAgeMs: 1000, snapshot: stored, answer: gone }, ["Memory", "Stored (saved)"]],
    ["the saved copy of a blocked profile, with the banner", { memoryAgeMs: null, snapshot: stored, answer: blocked }, ["loading", "Stored", "Stored (saved)"]],
    ["an answer restored from the offline cache is not memory", { memoryAgeMs: 1000, restored: true, snapshot: stored, answer: failure }, ["loading", "Stored", "Stored (saved)"]],
    ["memory older than five minutes is not used", { memoryAgeMs: 6 * 60_000, snapshot: null, answer: live }, ["loading", "Live"]],
    ["the saved copy while the service answers", { memoryAgeMs: null, snapshot: stored, answer: live }, ["loading", "Stored", "Live"]],
    ["the failure without a saved copy", { memoryAgeMs: null, snapshot: null, answer: gone }, ["loading", "failed: Couldn't load profile details."]],
  ])("%s", async (_, c, expected) => {
    const { seen, views } = await load(c, expected.at(-1)!);
    // Each state once, in the order shown.
    expect(seen.map(shown).filter((s, i, all) => s !== all[i - 1])).toEqual(expected);
    expect(views).toBe(1);
  });
});
