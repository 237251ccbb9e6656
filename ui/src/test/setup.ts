import { afterEach, vi } from "vitest";

// Every test starts from empty page storage and real timers.
afterEach(() => {
  localStorage.clear();
  sessionStorage.clear();
  vi.useRealTimers();
  vi.restoreAllMocks();
});
