import js from "@eslint/js";
import tseslint from "typescript-eslint";
import reactHooks from "eslint-plugin-react-hooks";
import globals from "globals";

// Run from the repository root (see the lint script), so the UI's browser suites and benchmark (tests/ui, bench/ui)
// are linted with the page's own rules.
const configs = [
  // The generated contract is the native tables' text, written by the build.
  { ignores: ["ui/dist/**", "ui/node_modules/**", "ui/public/**", "ui/src/bridge/generated/**"] },
  js.configs.recommended,
  ...tseslint.configs.recommended,
  {
    files: ["ui/src/**/*.{ts,tsx}"],
    languageOptions: { globals: globals.browser },
    plugins: { "react-hooks": reactHooks },
    rules: { ...reactHooks.configs.recommended.rules },
  },
  {
    files: ["ui/*.{ts,js}", "tests/ui/**/*.ts", "bench/ui/**/*.mjs"],
    languageOptions: { globals: globals.node },
  },
];

export default configs;
