// @vitest-environment node
import { describe, expect, it } from "vitest";

// The page's type set knows no Node modules; the file system is taken from the runtime.
interface NodeFs {
  readFileSync(path: string, encoding: "utf8"): string;
  readdirSync(path: string, options: { recursive: true; encoding: "utf8" }): string[];
}
const { process: node } = globalThis as unknown as { process: { getBuiltinModule(name: "node:fs"): NodeFs } };
const { readFileSync, readdirSync } = node.getBuiltinModule("node:fs");

// Arabic pages read right to left, and the layout mirrors with them only where the style
// sheets say start and end. A physical left or right slipping back in shows as a misplaced
// box on an Arabic screen alone, which nobody may look at for a while; this keeps new ones out.
// What stays physical is listed below, each with why.
const src = decodeURIComponent(new URL(".", import.meta.url).pathname);

const physical: { name: string; pattern: RegExp }[] = [
  { name: "left/right offset", pattern: /(?<![-\w])(left|right)\s*:/ },
  { name: "physical side", pattern: /\b(margin|padding|border|scroll-margin|scroll-padding)-(left|right)\b/ },
  { name: "physical corner", pattern: /\bborder-(top|bottom)-(left|right)-radius\b/ },
  { name: "physical alignment", pattern: /\b(text-align|float|clear)\s*:\s*(left|right)\b/ },
];

// "file: declaration" → why it must not mirror.
const allowed: Record<string, string> = {
  "index.css: position: fixed; left: 50%; bottom: calc(var(--nav-height) + 16px); transform: translateX(-50%);":
    "centred on the page, the same either way",
  "domain/map/markers.css: left: 50%;": "the pin marks the map's centre, and maps never mirror",
  "features/calls/calls.css: left: var(--space-6);": "the corner the user dropped the picture in, taken from the pointer",
  "features/calls/calls.css: right: var(--space-6);": "the corner the user dropped the picture in, taken from the pointer",
};

// A sideways move in a file with no right-to-left counterpart, unless it follows the pointer
// or centres something.
const sidewaysAllowed: Record<string, string> = {
  "index.css": "the toast host centres itself",
  "features/chat/thread/composer/composer.css": "the swiped message follows the pointer's own movement",
};

function cssFiles(): string[] {
  return readdirSync(src, { recursive: true, encoding: "utf8" })
    .filter((f) => f.endsWith(".css"))
    .map((f) => f.replaceAll("\\", "/"))
    .sort();
}

// Comments blanked, lines kept, so a finding names its line.
function withoutComments(text: string): string {
  return text.replace(/\/\*[\s\S]*?\*\//g, (c) => c.replace(/[^\n]/g, " "));
}

describe("style sheets mirror for right-to-left pages", () => {
  const files = cssFiles();

  it("finds the style sheets", () => {
    expect(files).toContain("index.css");
    expect(files).toContain("kit/kit.css");
  });

  it("says start and end, not left and right, except where listed", () => {
    const found: string[] = [];
    const used = new Set<string>();
    for (const file of files) {
      withoutComments(readFileSync(`${src}${file}`, "utf8"))
        .split("\n")
        .forEach((line, at) => {
          const hit = physical.find((p) => p.pattern.test(line));
          if (!hit) return;
          const key = `${file}: ${line.trim()}`;
          if (key in allowed) used.add(key);
          else found.push(`${file}:${at + 1}: ${hit.name}: ${line.trim()}`);
        });
    }
    expect(found).toEqual([]);
    // An entry nothing matches any more goes, so the list keeps only live reasons.
    expect(Object.keys(allowed).filter((k) => !used.has(k))).toEqual([]);
  });

  it("gives each sideways slide a right-to-left counterpart", () => {
    const missing = files.filter((file) => {
      const text = withoutComments(readFileSync(`${src}${file}`, "utf8"));
      return /translateX\(/.test(text) && !/\[dir="rtl"\]|:dir\(rtl\)/.test(text) && !(file in sidewaysAllowed);
    });
    expect(missing).toEqual([]);
  });
});
