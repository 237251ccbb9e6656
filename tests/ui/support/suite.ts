import { afterAll, beforeAll, beforeEach } from "vitest";
import { openApp, type RunningApp } from "./app";
import { appUrl, passOnboarding, signIn } from "./user";
import type { SeedAccount } from "./world";

// One shipped app for a whole suite file: started before its first test, past the
// first-run introduction, and waiting at the sign-in screen or signed in as `account`;
// closed after the last test. `use` is handed the running app once it is ready.
export function appForSuite(
  use: (running: RunningApp) => void,
  options: { account?: Pick<SeedAccount, "email" | "password">; env?: Record<string, string>; pointer?: "mouse" | "touch" | "none" } = {},
): void {
  let running: RunningApp | undefined;
  beforeAll(async () => {
    running = await openApp("signed-out", { env: options.env, pointer: options.pointer });
    await passOnboarding(running.page);
    if (options.account) await signIn(running.page, options.account);
    else await running.page.waitForURL(appUrl("/auth/sign-in"));
    use(running);
  }, 180_000);
  // A failed test's report carries what the page said, since a busy machine's failures rarely repeat.
  beforeEach(({ onTestFailed }) => {
    onTestFailed(() => {
      if (!running) return;
      const lines = running.consoleTail();
      console.error(`--- the page's last ${lines.length} console lines ---\n${lines.join("\n")}\n--- the app's output ---\n${running.app.output().slice(-4000)}`);
    });
  });
  afterAll(async () => {
    await running?.close();
  });
}
