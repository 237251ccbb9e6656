import { afterEach, vi } from "vitest";

// Every test starts from empty page storage and real timers. Tests of the tooling run
// in Node, without a page.
afterEach(() => {
  if (typeof localStorage !== "undefined") localStorage.clear();
  if (typeof sessionStorage !== "undefined") sessionStorage.clear();
  vi.useRealTimers();
  vi.restoreAllMocks();
});
