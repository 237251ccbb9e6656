// The page's database layer, bundled from its sources into one script that defines
// `globalThis.__db`, to be evaluated in the shipped app's page. Plain JavaScript so the
// benchmarks, which run without the test toolchain, can use it too.
import { createRequire } from "node:module";
import { join, resolve } from "node:path";

const uiDir = resolve(import.meta.dirname, "../../../ui");

// `extra`: more export lines from the UI's sources (paths relative to ui/).
export async function dbBundle(extra = "") {
  const esbuild = createRequire(join(uiDir, "package.json"))("esbuild");
  const out = await esbuild.build({
    stdin: { contents: `export * from "./src/db/index.ts";\n${extra}`, resolveDir: uiDir, loader: "ts" },
    bundle: true,
    write: false,
    format: "iife",
    globalName: "__db",
    target: "es2022",
  });
  return out.outputFiles[0].text;
}
