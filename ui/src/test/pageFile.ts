import { afterAll, inject, vi } from "vitest";
import { builtinEnvironments } from "vitest/runtime";

// The page files share a worker, which loads jsdom once; each file still starts as if it
// had the worker to itself. It gets a window of its own (a new document, storage, history
// and animation frames; closing the last one stops what it left scheduled), the app's
// modules evaluated afresh (one that read the window or kept state on import sees this
// file's), and at its end every global it added or replaced goes back to what it was
// (the shell bridge, polyfills, stubbed browser APIs).
vi.resetModules();
const globalsBefore = new Map(
  Reflect.ownKeys(globalThis).map((key) => [key, Object.getOwnPropertyDescriptor(globalThis, key)!]),
);
const scope = globalThis as Record<PropertyKey, unknown>;
// A window puts on the global only the names Node lacks, besides the DOM's own classes; the
// worker's window holds the rest (storage, selection, custom elements) until they are taken off.
const nodeGlobals = new Set(inject("nodeGlobals"));
const workerWindow = (globalThis as { jsdom?: { window: object } }).jsdom?.window ?? {};
for (const key of Object.getOwnPropertyNames(workerWindow)) {
  if (!nodeGlobals.has(key) && Object.getOwnPropertyDescriptor(globalThis, key)?.configurable) delete scope[key];
}
const page = await builtinEnvironments.jsdom.setup(globalThis, {});

function sameProperty(a: PropertyDescriptor, b: PropertyDescriptor) {
  return a.value === b.value && a.get === b.get && a.set === b.set && a.writable === b.writable;
}

afterAll(async () => {
  await page.teardown(globalThis);
  for (const key of Reflect.ownKeys(globalThis)) {
    const descriptor = Object.getOwnPropertyDescriptor(globalThis, key)!;
    if (globalsBefore.has(key)) continue;
    // Such a global would outlive the file (the shell's library and its stand-in fix theirs
    // on window, as in the app): the file needs a worker of its own (vitest.config.ts).
    if (!descriptor.configurable) throw new Error(`${String(key)} stays on window after this file`);
    delete scope[key];
  }
  for (const [key, before] of globalsBefore) {
    const now = Object.getOwnPropertyDescriptor(globalThis, key);
    if (now?.configurable !== false && !(now && sameProperty(now, before))) Object.defineProperty(globalThis, key, before);
  }
});

declare module "vitest" {
  export interface ProvidedContext {
    nodeGlobals: string[];
  }
}
