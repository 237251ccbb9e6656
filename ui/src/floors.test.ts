// @vitest-environment node
import { ESLint } from "eslint";
import { beforeAll, describe, expect, it } from "vitest";

// The lint rule that keeps src/'s imports pointing down, run through ESLint with the
// project's own configuration on modules planted (in memory) in src/'s folders.
const repoRoot = decodeURIComponent(new URL("../../", import.meta.url).pathname);
const eslint = new ESLint({ cwd: repoRoot, overrideConfigFile: "ui/eslint.config.js" });
const rule = "layout/imports-point-down";

// Loading the configuration and the TypeScript parser is the slow part; on a machine busy
// with builds it alone can outlast a test's allowance, so one empty module takes it first.
beforeAll(() => eslint.lintText("", { filePath: `${repoRoot}ui/src/app/empty.ts` }), 180_000);

async function floorMessages(file: string, code: string): Promise<string[]> {
  const [result] = await eslint.lintText(code, { filePath: `${repoRoot}ui/src/${file}` });
  return result.messages.filter((m) => m.ruleId === rule || m.fatal).map((m) => m.message);
}

describe("imports point down", () => {
  const refused: { file: string; code: string; says: RegExp }[] = [
    {
      file: "bridge/planted.ts",
      code: 'import { callMethod } from "../net/callMethod";\nvoid callMethod;',
      says: /^bridge\/ \(floor 0\) may not import net\/ \(floor 3\)/,
    },
    {
      file: "db/deeper/planted.ts",
      code: 'import { showToast } from "../../app/toasts";\nvoid showToast;',
      says: /^db\/ \(floor 3\) may not import app\/ \(floor 10\)/,
    },
    { file: "net/planted.ts", code: 'export { showToast } from "../app/toasts";', says: /^net\/ .* may not import app\// },
    { file: "net/planted.ts", code: 'export * from "../realtime/log";', says: /^net\/ .* may not import realtime\// },
    {
      file: "db/planted.ts",
      code: 'export const later = () => import("../media/addresses");',
      says: /^db\/ .* may not import media\//,
    },
    {
      file: "faults/planted.ts",
      code: 'import type { Catalogue } from "../i18n/catalogue";\nexport type C = Catalogue;',
      says: /^faults\/ may not import i18n\/, on the same floor/,
    },
    {
      file: "offline/planted.ts",
      code: 'import { AppTree } from "../app";\nvoid AppTree;',
      says: /^offline\/ .* may not import app\//,
    },
    { file: "kit/planted.ts", code: 'import "../main";', says: /^kit\/ .* may not import \.\.\/main/ },
    {
      file: "features/auth/planted.tsx",
      code: 'import { routes } from "../../app/routes";\nvoid routes;',
      says: /^features\/ .* may not import app\//,
    },
    {
      file: "features/spots/planted.tsx",
      code: 'import BrowseScreen from "../browse/BrowseScreen";\nvoid BrowseScreen;',
      says: /^features\/spots\/ may not import features\/browse\/: one screen area never imports another/,
    },
    {
      file: "features/chat/thread/planted.ts",
      code: 'export const later = () => import("../../spots/SpotsScreen");',
      says: /^features\/chat\/ may not import features\/spots\//,
    },
    {
      file: "features/spots/planted.tsx",
      code: 'import "../browse/browse.css";',
      says: /^features\/spots\/ may not import features\/browse\/: one screen area never imports another/,
    },
    { file: "kit/planted.tsx", code: 'import "../domain/browse/gestures.css";', says: /^kit\/ \(floor 7\) may not import domain\// },
    {
      file: "domain/chat/planted.ts",
      code: 'import { InboxScreen } from "../../features/chat/InboxScreen";\nvoid InboxScreen;',
      says: /^domain\/ \(floor 8\) may not import features\/ \(floor 9\)/,
    },
    {
      file: "kit/planted.ts",
      code: 'import { useAuth } from "../domain/auth/AuthProvider";\nvoid useAuth;',
      says: /^kit\/ \(floor 7\) may not import domain\/ \(floor 8\)/,
    },
    { file: "widgets/planted.ts", code: "export const x = 1;", says: /^widgets\/ is on no floor/ },
  ];
  it.each(refused)("refuses $code in $file", async ({ file, code, says }) => {
    const messages = await floorMessages(file, code);
    expect(messages).toHaveLength(1);
    expect(messages[0]).toMatch(says);
  });

  const allowed: { file: string; code: string }[] = [
    {
      file: "app/planted.tsx",
      code: 'import { callMethod } from "../net/callMethod";\nimport { profileDb } from "../db";\nvoid callMethod, profileDb;',
    },
    {
      file: "features/auth/planted.tsx",
      code: [
        'import { thumbnailAddress } from "../../media/addresses";',
        'import { accountQueries } from "../../domain/account/api";',
        'import { shared } from "./shared";',
        'import { Field } from "./components/Field";',
        'import "./auth.css";',
        'import "../../domain/browse/gestures.css";',
        "void thumbnailAddress, accountQueries, shared, Field;",
      ].join("\n"),
    },
    {
      file: "net/planted.ts",
      code: 'import { appendCall } from "./callLog";\nimport { invoke } from "../bridge/shell";\nvoid appendCall, invoke;',
    },
    {
      file: "domain/groups/planted.ts",
      code: 'import { profileQueries } from "../profiles/api";\nimport { showToast } from "../../kit";\nvoid profileQueries, showToast;',
    },
    { file: "offline/planted.ts", code: 'import "./offline.css";\nimport "../i18n/en-US/offline.json";' },
    { file: "faults/planted.test.ts", code: 'import { noteCallFailure } from "../net/callMethod";\nvoid noteCallFailure;' },
    { file: "planted.tsx", code: 'import { AppTree } from "./app/AppTree";\nvoid AppTree;' },
    { file: "bridge/planted.ts", code: 'import { decode } from "@msgpack/msgpack";\nvoid decode;' },
  ];
  it.each(allowed)("lets $file import what lies below it", async ({ file, code }) => {
    expect(await floorMessages(file, code)).toEqual([]);
  });
});
