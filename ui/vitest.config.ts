import { defineConfig, mergeConfig } from "vitest/config";
import { fileURLToPath } from "node:url";
import viteConfig from "./vite.config";

const here = fileURLToPath(new URL(".", import.meta.url));

// The browser suites live outside ui/ and take these modules from ui/node_modules.
// A user-facing change on a loaded two-core machine can take seconds to show; expect.poll's
// own default of one second made the browser suites fail there while the app was right.
const browserSuitePolling = { poll: { timeout: 15_000, interval: 100 } };

const browserSuiteModules = {
  "playwright-core": `${here}node_modules/playwright-core`,
  "@msgpack/msgpack": `${here}node_modules/@msgpack/msgpack`,
};

// Two suites: the page's logic in jsdom, and the browser suites (Chromium through
// playwright-core on the built UI, and the whole app) under tests/ui.
export default mergeConfig(
  viteConfig,
  defineConfig({
    // The unit suite also loads the shell's page-side library from outside ui/.
    server: { fs: { allow: [here, `${here}../shell`] } },
    test: {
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
            fileParallelism: false,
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
            testTimeout: 60_000,
            hookTimeout: 60_000,
            fileParallelism: false,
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
            testTimeout: 60_000,
            hookTimeout: 180_000,
            fileParallelism: false,
          },
        },
      ],
    },
  }),
);
