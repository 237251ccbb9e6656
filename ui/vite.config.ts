import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";

// The desktop app serves the built files itself (embedded in the executable);
// in development its window points at this server instead.
export default defineConfig({
  plugins: [react()],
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
      output: {
        manualChunks(id: string) {
          if (id.includes("/node_modules/react") || id.includes("/node_modules/scheduler")) return "vendor-react";
          return undefined;
        },
      },
    },
  },
});
