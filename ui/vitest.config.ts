import { defineConfig, mergeConfig } from "vitest/config";
import { fileURLToPath } from "node:url";
import { readFileSync, readdirSync } from "node:fs";
import viteConfig from "./vite.config";
import { BaseSequencer, type TestSpecification } from "vitest/node";
import { measuredSplit } from "../tests/ui/support/shards";

const here = fileURLToPath(new URL(".", import.meta.url));

// The browser suites live outside ui/ and take these modules from ui/node_modules.
// A user-facing change on a loaded two-core machine can take seconds to show; expect.poll's
// own default of one second made the browser suites fail there while the app was right.
const browserSuitePolling = { poll: { timeout: 15_000, interval: 100 } };

// The full-stack files go to their shards by their measured seconds (../tests/ui/support/shards.ts).
const stackSplit = measuredSplit(`${here}../tests/ui/stack/seconds.json`);
class MeasuredShards extends BaseSequencer {
  override async shard(files: TestSpecification[]): Promise<TestSpecification[]> {
    const { index, count } = this.ctx.config.shard!;
    const shardOf = stackSplit(files.map((f) => f.moduleId), count);
    return files.filter((_, at) => shardOf[at] === index - 1);
  }
}

// The browser suites' files run one after another in one worker. Isolating each file forked a
// fresh Node for it, which loaded playwright-core and the suites' support modules again: about
// two CPU-seconds a file, before its own app or browser started. Their support modules keep no
// state between files; what a file starts it closes in its own hooks.
const browserSuiteWorker = { fileParallelism: false, isolate: false };

const browserSuiteModules = {
  "playwright-core": `${here}node_modules/playwright-core`,
  "@msgpack/msgpack": `${here}node_modules/@msgpack/msgpack`,
};

// The logic suite's files, split by what they need from their worker. A file in Node shares
// its worker's module cache with the files before it: re-importing the app's modules for each
// of them made the suite take 422 CPU-s on two cores, 308 with the cache shared. A page file
// shares its worker with other page files but gets a window and the app's modules of its own
// (src/test/pageFile.ts): rendering leaves globals behind (the shell bridge on window, stubbed
// browser APIs) that a later file would otherwise meet, and a fresh worker per page file spent
// about 4 CPU-s loading jsdom and the app again. Since a page file imports the app afresh, a
// module it mocks is the mock for that file alone. A file in Node that mocks a module keeps a
// fresh worker, since a module an earlier file in the same worker imported stays the real one
// (which files share a worker changes with the number of cores); so does one that leaves a
// global no later file could be rid of.
const unitFiles = readdirSync(`${here}src`, { recursive: true, encoding: "utf8" })
  .filter((f) => /\.test\.tsx?$/.test(f))
  .map((f) => `src/${f.replaceAll("\\", "/")}`);
const texts = new Map(unitFiles.map((file) => [file, readFileSync(`${here}${file}`, "utf8")]));
const inPage = (file: string) => texts.get(file)!.includes("@vitest-environment jsdom");
// The shell's stand-in fixes its bridge on window for good, as the shell does in the app.
const ownWorkerFiles = unitFiles.filter((file) => {
  const text = texts.get(file)!;
  return /\bmockBridge\(/.test(text) || (/vi\.mock\(/.test(text) && !inPage(file));
});
const pageFiles = unitFiles.filter((file) => !ownWorkerFiles.includes(file) && inPage(file));

const pageStatePackages = new RegExp(
  `/node_modules/(${[
    "i18next",
    "react-i18next",
    "@tanstack/query-core",
    "@tanstack/react-query",
    "sonner",
    "radix-ui",
    "@radix-ui/[^/]+",
    "react-remove-scroll",
    "react-remove-scroll-bar",
    "react-style-singleton",
    "use-sidecar",
    "aria-hidden",
  ].join("|")})/`,
);

// The page's logic (in Node, or in jsdom where a file asks), and the browser suites
// (Chromium through playwright-core on the built UI, and the whole app) under tests/ui.
export default mergeConfig(
  viteConfig,
  defineConfig({
    // The unit suite also loads the shell's page-side library from outside ui/.
    server: { fs: { allow: [here, `${here}../shell`] } },
    test: {
      // Only the full-stack suites run in shards (tests/ui/CMakeLists.txt).
      sequence: { sequencer: MeasuredShards },
      projects: [
        {
          extends: true,
          // A test that imports its module afresh pays for transforming it; with the other
          // suites compiling and running beside it on two cores that took over the default 5 s,
          // and a first import of the country outlines took over 20 s.
          // Node by default: building a page for each of 160 files cost more than all their
          // tests together. A file that needs one asks with `// @vitest-environment jsdom`.
          test: {
            name: "unit",
            environment: "node",
            include: ["src/**/*.test.{ts,tsx}"],
            exclude: [...ownWorkerFiles, ...pageFiles],
            setupFiles: ["src/test/setup.ts"],
            testTimeout: 60_000,
            isolate: false,
          },
        },
        {
          extends: true,
          test: {
            name: "unit-page",
            // The worker's own window goes unused: each file sets up its own.
            environment: "jsdom",
            include: pageFiles,
            setupFiles: ["src/test/setup.ts", "src/test/pageFile.ts"],
            provide: { nodeGlobals: Object.getOwnPropertyNames(globalThis) },
            // Packages that keep page-wide state in their modules (the i18n instance and the
            // component binding to it, the query client's focus and online watchers on
            // window, the toasts' store, the open layers, focus traps and scroll locks of the
            // kit's primitives) are evaluated with the app's modules, afresh per file.
            server: { deps: { inline: [pageStatePackages] } },
            testTimeout: 60_000,
            isolate: false,
          },
        },
        {
          extends: true,
          test: {
            name: "unit-alone",
            environment: "node",
            include: ownWorkerFiles,
            setupFiles: ["src/test/setup.ts"],
            testTimeout: 60_000,
          },
        },
        {
          extends: true,
          resolve: { alias: browserSuiteModules },
          test: {
            name: "pages",
            expect: browserSuitePolling,
            environment: "node",
            include: ["../tests/ui/pages/**/*.test.ts"],
            testTimeout: 30_000,
            hookTimeout: 60_000,
            ...browserSuiteWorker,
          },
        },
        {
          extends: true,
          resolve: { alias: browserSuiteModules },
          test: {
            name: "stack",
            expect: browserSuitePolling,
            environment: "node",
            include: ["../tests/ui/stack/**/*.test.ts"],
            // The full-stack cases check what the app does, not how it moves, so they see it as a
            // user who asked for less motion does: transitions end at once and endless animations
            // stop, about half of what the display compositor drew in a shard (tests/ui/support/app.ts).
            env: { QARVO_TEST_REDUCED_MOTION: "1" },
            testTimeout: 60_000,
            hookTimeout: 60_000,
            ...browserSuiteWorker,
          },
        },
        {
          extends: true,
          resolve: { alias: browserSuiteModules },
          test: {
            name: "gallery",
            expect: browserSuitePolling,
            environment: "node",
            include: ["../tests/ui/gallery/**/*.test.ts"],
            // Every picture and check is of a screen at rest, which a user who asked for less
            // motion sees at once: transitions end as they start, and endless spinners and
            // shimmers stop drawing while a row waits or is checked (a tenth of the browse and map
            // rows' CPU time on two cores).
            env: { QARVO_TEST_REDUCED_MOTION: "1" },
            testTimeout: 60_000,
            hookTimeout: 180_000,
            ...browserSuiteWorker,
          },
        },
      ],
    },
  }),
);
