import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";
import { countryOutlines } from "./build/countryOutlines";
import { gazetteer } from "./build/gazetteer";
import { basemap } from "./build/basemap";
import { existsSync, readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";

const here = fileURLToPath(new URL(".", import.meta.url));

// The locales are those the language table names at build time, in locale-aware order.
function catalogueTags(): string[] {
  const table = `${here}src/i18n/languages.json`;
  if (!existsSync(table)) return [];
  return Object.keys(JSON.parse(readFileSync(table, "utf8")) as Record<string, string>).sort((a, b) => a.localeCompare(b));
}

// A language's area files (src/i18n/<tag>/<area>.json, English aside): one chunk per language.
const languageArea = /\/src\/i18n\/([A-Za-z]{2,3}(?:-[A-Za-z0-9]{2,8})+)\/[^/]+\.json$/;

const version = (JSON.parse(readFileSync(`${here}package.json`, "utf8")) as { version: string }).version;

// The desktop app serves the built files itself (embedded in the executable);
// in development its window points at this server instead.
export default defineConfig({
  plugins: [react(), countryOutlines(), gazetteer(), basemap()],
  define: {
    __SUPPORTED_LOCALES__: JSON.stringify(catalogueTags()),
    __APP_VERSION__: JSON.stringify(version),
  },
  clearScreen: false,
  server: { port: 1420, strictPort: true },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    // The page runs only in the app's own Chromium.
    target: "chrome111",
    // No inline scripts or data: assets: the page's script-src is 'self' plus file hashes.
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    rollupOptions: {
      treeshake: {
        // The kit's modules only declare widgets, and every screen imports them through the
        // kit's index: were their top-level calls (forwardRef, createContext) taken for side
        // effects, every widget a later screen uses would land in the first chunk with the
        // index. Style sheets keep theirs.
        moduleSideEffects(id: string) {
          return !(/\/src\/kit\/[^?]*\.tsx?$/.test(id) && !id.endsWith("/src/kit/index.ts"));
        },
      },
      // zod's sources carry pure-call notes in places Rollup cannot use; they only cost size.
      onwarn(warning, warn) {
        if (warning.code !== "INVALID_ANNOTATION") warn(warning);
      },
      output: {
        manualChunks(id: string) {
          if (id.includes("/node_modules/react") || id.includes("/node_modules/scheduler")) return "vendor-react";
          const area = languageArea.exec(id);
          if (area && area[1] !== "en-US") return `catalogue-${area[1]}`;
          return undefined;
        },
      },
    },
  },
});
