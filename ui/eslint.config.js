import js from "@eslint/js";
import tseslint from "typescript-eslint";
import reactHooks from "eslint-plugin-react-hooks";
import globals from "globals";
import path from "node:path";
import { fileURLToPath } from "node:url";

// The page's folders from the ground up. A module imports its own folder and the floors
// below its own; never another folder of its floor, never a floor above. So the arrows
// point down: a folder can be read, tested and changed knowing only what lies under it,
// and no two folders can come to lean on each other.
const floors = [
  // The shell's page library and the native side's error values: every other folder
  // reaches the native side through it, so it knows none of them.
  ["bridge"],
  // Plain helpers (the store for page-wide state) and the page's storage keys: they
  // owe nothing to this app.
  ["lib", "storage"],
  // Page-wide states the calls raise and the screens show (maintenance, an unsupported
  // version, the fault overlay), the catalogues and the preferences.
  ["faults", "i18n", "prefs"],
  // The data layer: the service (REST, the call bookkeeping and log, connectivity) and
  // the page's databases.
  ["net", "db"],
  // The realtime connection and start-up, on the data layer.
  ["realtime", "startup"],
  // Media addresses and files: the service's media through the app's proxy, by the
  // configuration start-up loads.
  ["media"],
  // Offline mode follows the session, the realtime connection and the data together.
  ["offline"],
  // The kit: the components every screen uses; it knows no screen.
  ["kit"],
  // One folder per screen area (features/<area>/): screens, components, domain methods.
  // Areas may use each other's public modules; none may reach the app that arranges them.
  ["features", "screens"],
  // The app tree: routes, gates, workers and the wiring that joins the areas.
  ["app"],
];

const srcRoot = fileURLToPath(new URL("./src/", import.meta.url));
const floorOf = new Map(floors.flatMap((folders, floor) => folders.map((folder) => [folder, floor])));
// A module at the top of src/ (the entry, main.tsx) stands above every folder.
const top = floors.length;
// Stylesheets, catalogues and images carry no code: only imports of modules are arrows.
const asset = /\.(css|json|svg|png|jpe?g|gif|webp|avif|ico|woff2?|ttf|otf|txt)$/;

// Where a file or import target lies in src/: its folder (null at the top of src/), or
// undefined when it lies outside src/. An import of a folder itself ("../db") names its index.
function placeOf(file) {
  const rel = path.relative(srcRoot, file);
  if (rel === "" || rel.startsWith("..") || path.isAbsolute(rel)) return undefined;
  const slash = rel.indexOf(path.sep);
  if (slash >= 0) return rel.slice(0, slash);
  return floorOf.has(rel) ? rel : null;
}

const importsPointDown = {
  meta: {
    type: "problem",
    docs: { description: "ui/src/ folders import only their own folder and the floors below theirs" },
    schema: [],
    messages: {
      up: "{{from}}/ (floor {{fromFloor}}) may not import {{to}} (floor {{toFloor}}): imports point down; move the shared part down a floor or the caller up",
      sideways: "{{from}}/ may not import {{to}}/, on the same floor: move the shared part down a floor",
      noFloor: "{{folder}}/ is on no floor: add it to the floors in ui/eslint.config.js",
    },
  },
  create(context) {
    const from = placeOf(context.filename);
    if (from === undefined || from === null) return {};
    const fromFloor = floorOf.get(from);
    if (fromFloor === undefined) {
      return { Program: (node) => context.report({ node, messageId: "noFloor", data: { folder: from } }) };
    }
    const check = (source) => {
      if (!source || source.type !== "Literal" || typeof source.value !== "string") return;
      const spec = source.value.split("?")[0];
      if (!spec.startsWith(".") || asset.test(spec)) return;
      const to = placeOf(path.resolve(path.dirname(context.filename), spec));
      if (to === undefined || to === from) return;
      const toFloor = to === null ? top : floorOf.get(to);
      if (toFloor === undefined) return; // that folder's own files are reported
      const data = { from, fromFloor, to: to === null ? spec : `${to}/`, toFloor };
      if (toFloor > fromFloor) context.report({ node: source, messageId: "up", data });
      else if (toFloor === fromFloor) context.report({ node: source, messageId: "sideways", data: { from, to } });
    };
    return {
      ImportDeclaration: (node) => check(node.source),
      ExportNamedDeclaration: (node) => check(node.source),
      ExportAllDeclaration: (node) => check(node.source),
      ImportExpression: (node) => check(node.source),
    };
  },
};

// Run from the repository root (see the lint script), so the UI's browser suites and benchmark (tests/ui, bench/ui)
// are linted with the page's own rules.
const configs = [
  // Built output, installed packages, copied files and the generated contract (the
  // native tables' text, written by the build) are no one's code here.
  { ignores: ["ui/dist/**", "ui/node_modules/**", "ui/public/**", "ui/src/bridge/generated/**"] },
  // The likely mistakes of JavaScript and TypeScript (unused names, stray any, unsafe patterns).
  js.configs.recommended,
  ...tseslint.configs.recommended,
  {
    // The page runs in the browser; hooks called out of order or with stale dependencies
    // show old state without any error.
    files: ["ui/src/**/*.{ts,tsx}"],
    languageOptions: { globals: globals.browser },
    plugins: { "react-hooks": reactHooks },
    rules: { ...reactHooks.configs.recommended.rules },
  },
  {
    // Only what ships is held to the floors: a test may drive its module from above
    // (the fault states through the call bookkeeping), and the test set-up sees all.
    files: ["ui/src/**/*.{ts,tsx}"],
    ignores: ["ui/src/**/*.test.{ts,tsx}", "ui/src/test/**"],
    plugins: { layout: { rules: { "imports-point-down": importsPointDown } } },
    rules: { "layout/imports-point-down": "error" },
  },
  {
    // Icons that point along the reading direction come from the kit, which turns them
    // round on a right-to-left page; taken from lucide directly they would point the
    // wrong way in Arabic.
    files: ["ui/src/**/*.{ts,tsx}"],
    ignores: ["ui/src/kit/icons.tsx"],
    rules: {
      "no-restricted-imports": [
        "error",
        {
          paths: [
            {
              name: "lucide-react",
              importNames: ["ArrowLeft", "ArrowRight", "ChevronLeft", "ChevronRight", "LogOut", "Reply", "Send"],
              message: "Take direction-bearing icons from kit/icons, which mirrors them for right-to-left pages.",
            },
          ],
        },
      ],
    },
  },
  {
    // The build configuration, the browser suites and the benchmark run in Node.
    files: ["ui/*.{ts,js}", "tests/ui/**/*.ts", "bench/ui/**/*.mjs"],
    languageOptions: { globals: globals.node },
  },
];

export default configs;
