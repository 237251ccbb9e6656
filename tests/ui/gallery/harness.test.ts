import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { decode } from "@msgpack/msgpack";
import { openApp, type RunningApp } from "../support/app";
import { appUrl, passOnboarding, signIn } from "../support/user";
import { accounts } from "../support/world";

// The harness the full-stack suites stand on: a restart keeps the per-user base (the
// session the app stored), and the world's switches reach the running app.

let running: RunningApp;

beforeAll(async () => {
  running = await openApp();
  await passOnboarding(running.page);
});

afterAll(async () => {
  await running?.close();
});

const authState = (r: RunningApp) =>
  r.page.evaluate(() =>
    (window as unknown as { __QARVO_SHELL__: { invoke(cmd: string, args: unknown): Promise<unknown> } }).__QARVO_SHELL__.invoke(
      "auth_state",
      {},
    ),
  );

describe("the full-stack harness", () => {
  it("restarts the app on the same base, signed in as before, and switches the world under it", async () => {
    await signIn(running.page, accounts.sam);
    const base = running.app.base;
    await running.restart();
    expect(running.app.base).toBe(base);
    expect(String(await authState(running))).toBe(accounts.sam.profileId);

    // A refusal switched on for the next call reaches the page through the native request.
    await running.service.control({ op: "fail", method: "GET", path: "/api/v1/me", status: 503, code: "maintenance", times: 1 });
    const answers = await running.page.evaluate(async () => {
      const shell = (window as unknown as { __QARVO_SHELL__: { invoke(cmd: string, args: unknown): Promise<unknown> } }).__QARVO_SHELL__;
      const bytes = (raw: unknown) => Array.from(raw instanceof ArrayBuffer ? new Uint8Array(raw) : (raw as Uint8Array));
      return [bytes(await shell.invoke("request", { method: "GET", path: "/api/v1/me" })), bytes(await shell.invoke("request", { method: "GET", path: "/api/v1/me" }))];
    });
    const [refused, answered] = answers.map((a) => decode(Uint8Array.from(a)) as { status: number; body: Uint8Array });
    expect(refused.status).toBe(503);
    expect(JSON.parse(new TextDecoder().decode(refused.body))).toMatchObject({ code: "maintenance" });
    expect(answered.status).toBe(200);
    expect(JSON.parse(new TextDecoder().decode(answered.body))).toMatchObject({ email: accounts.sam.email });
    await running.service.control({ op: "clear" });
    await expect(running.service.control({ op: "registration", mode: "sometimes" } as never)).rejects.toThrow(/unknown mode/);
    await running.page.goto(appUrl("/"));
    await running.page.locator(".main-layout").waitFor();
  });
});
