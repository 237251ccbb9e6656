import js from "@eslint/js";
import tseslint from "typescript-eslint";
import reactHooks from "eslint-plugin-react-hooks";
import globals from "globals";
import i18next from "eslint-plugin-i18next";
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
  // The kit: the components every screen uses; it knows no screen and no domain module.
  ["kit"],
  // The domain (domain/<resource>/): the service calls, their zod models, query keys and
  // the hooks that read or change server state, the session, and the pure rules more than
  // one screen area needs. Its modules may use each other; they know no screen.
  ["domain"],
  // One folder per screen area (features/<area>/): screens and their own components. An
  // area never imports another area: what two areas share lives in the domain or the kit.
  ["features", "screens"],
  // The app tree: routes, gates, workers and the wiring that joins the areas.
  ["app"],
];

const srcRoot = fileURLToPath(new URL("./src/", import.meta.url));
const floorOf = new Map(floors.flatMap((folders, floor) => folders.map((folder) => [folder, floor])));
// A module at the top of src/ (the entry, main.tsx) stands above every folder.
const top = floors.length;
// Catalogues and images carry no code and style nothing: their imports are no arrows. A
// stylesheet is one: its rules style another folder's markup (and load with the module
// that imports it), so it follows the floors and areas like a module.
const asset = /\.(json|svg|png|jpe?g|gif|webp|avif|ico|woff2?|ttf|otf|txt)$/;

// Where a file or import target lies in src/: its folder (null at the top of src/), or
// undefined when it lies outside src/. An import of a folder itself ("../db") names its index.
function placeOf(file) {
  const rel = path.relative(srcRoot, file);
  if (rel === "" || rel.startsWith("..") || path.isAbsolute(rel)) return undefined;
  const slash = rel.indexOf(path.sep);
  if (slash >= 0) return rel.slice(0, slash);
  return floorOf.has(rel) ? rel : null;
}

// The screen area (features/<area>/) a file or import target lies in, or null outside them.
function areaOf(file) {
  const [top, area] = path.relative(srcRoot, file).split(path.sep);
  return top === "features" && area ? area : null;
}

const importsPointDown = {
  meta: {
    type: "problem",
    docs: { description: "ui/src/ folders import only their own folder and the floors below theirs" },
    schema: [],
    messages: {
      up: "{{from}}/ (floor {{fromFloor}}) may not import {{to}} (floor {{toFloor}}): imports point down; move the shared part down a floor or the caller up",
      sideways: "{{from}}/ may not import {{to}}/, on the same floor: move the shared part down a floor",
      across: "features/{{from}}/ may not import features/{{to}}/: one screen area never imports another; move the shared part to domain/ or kit/",
      noFloor: "{{folder}}/ is on no floor: add it to the floors in ui/eslint.config.js",
    },
  },
  create(context) {
    const from = placeOf(context.filename);
    if (from === undefined || from === null) return {};
    const fromFloor = floorOf.get(from);
    const fromArea = areaOf(context.filename);
    if (fromFloor === undefined) {
      return { Program: (node) => context.report({ node, messageId: "noFloor", data: { folder: from } }) };
    }
    const check = (source) => {
      if (!source || source.type !== "Literal" || typeof source.value !== "string") return;
      const spec = source.value.split("?")[0];
      if (!spec.startsWith(".") || asset.test(spec)) return;
      const target = path.resolve(path.dirname(context.filename), spec);
      const to = placeOf(target);
      if (to === undefined) return;
      if (to === from) {
        const toArea = areaOf(target);
        if (fromArea && toArea && toArea !== fromArea)
          context.report({ node: source, messageId: "across", data: { from: fromArea, to: toArea } });
        return;
      }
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


// What a screen may write as it stands: the product's name and its initial (the logo's
// mark), a colour code and an input mask ("XXXXX-XXXXX") shown as examples. Anything
// without a letter (digits, punctuation, symbols, emoji) passes by itself.
const fixedWords = [/^[^\p{L}]*(Qarvo|Q)[^\p{L}]*$/u, /^#[0-9a-f]{3,8}$/iu, /^[X0-9 -]+$/u, /^[^\p{L}]*$/u];
const hasText = (value) => typeof value === "string" && !fixedWords.some((w) => w.test(value));

// The props whose value a person reads or hears: a label, a title, a placeholder, an
// image's alternative, the accessible names and descriptions, and a component's own
// text props (confirmLabel, emptyText, …).
const textProp = /^(label|title|placeholder|alt|caption|description|heading|subtitle|hint|message|aria-(label|description|roledescription|valuetext|placeholder)|[a-z]\w*(Label|Title|Text|Placeholder|Description|Message|Hint))$/;

// The string literals an expression can evaluate to: through conditionals, `a || "x"`,
// `a ?? "x"` and template texts.
function literalTexts(node) {
  if (!node) return [];
  switch (node.type) {
    case "Literal":
      return typeof node.value === "string" ? [{ node, text: node.value }] : [];
    case "TemplateLiteral":
      return node.quasis.map((q) => ({ node, text: q.value.cooked ?? "" }));
    case "ConditionalExpression":
      return [...literalTexts(node.consequent), ...literalTexts(node.alternate)];
    case "LogicalExpression":
      return [...(node.operator === "&&" ? [] : literalTexts(node.left)), ...literalTexts(node.right)];
    case "JSXExpressionContainer":
      return literalTexts(node.expression);
    case "TSAsExpression":
    case "TSSatisfiesExpression":
      return literalTexts(node.expression);
    default:
      return [];
  }
}

// Text written into a text prop or as a JSX child expression ({"…"}); the plain JSX text
// between tags is the i18next plugin's.
const noLiteralTextProps = {
  meta: {
    type: "problem",
    docs: { description: "texts a person reads come from the catalogue, not from string literals in JSX" },
    schema: [],
    messages: { literal: "\"{{text}}\" is shown to the user: give it a catalogue key of its area and pass t(…)" },
  },
  create(context) {
    const check = (expression) => {
      for (const { node, text } of literalTexts(expression))
        if (hasText(text)) context.report({ node, messageId: "literal", data: { text: text.trim().slice(0, 60) } });
    };
    return {
      JSXAttribute(node) {
        const name = node.name.type === "JSXNamespacedName" ? `${node.name.namespace.name}:${node.name.name.name}` : node.name.name;
        if (textProp.test(name)) check(node.value);
      },
      JSXExpressionContainer(node) {
        if (node.parent.type === "JSXElement" || node.parent.type === "JSXFragment") check(node.expression);
      },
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
    // Every text a person sees comes from the catalogue. The developer screens and the
    // instance manager's page are written in English on purpose and stay out.
    files: ["ui/src/**/*.tsx"],
    ignores: ["ui/src/**/*.test.tsx", "ui/src/test/**", "ui/src/features/developer/**", "ui/src/features/manager/**"],
    plugins: { i18next, texts: { rules: { "no-literal-text-props": noLiteralTextProps } } },
    rules: {
      "i18next/no-literal-string": ["error", { mode: "jsx-text-only", words: { exclude: fixedWords } }],
      "texts/no-literal-text-props": "error",
    },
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
