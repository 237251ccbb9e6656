// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { forgetPermissionForTests, notificationPermission, removeConversationNotifications, showDesktopNotification } from "./desktop";

// The page's Notification API and the plugin's commands as the shell gives them, recorded.
function fakeShell(options: { permission?: string; granted?: unknown; answer?: string; active?: unknown[]; failing?: string } = {}) {
  const calls: [string, unknown][] = [];
  const shown: [string, Record<string, unknown>][] = [];
  const requestPermission = vi.fn(async () => options.answer ?? "granted");
  const Api = function (this: unknown, title: string, opts: Record<string, unknown>) {
    shown.push([title, opts]);
  } as unknown as Record<string, unknown>;
  Api.permission = options.permission ?? "default";
  Api.requestPermission = requestPermission;
  vi.stubGlobal("Notification", Api);
  window.__QARVO_SHELL__ = { invoke: async () => null, listen: async () => async () => {}, Channel: class {}, convertFileSrc: () => "" } as never;
  const call = (async (cmd: string, args?: unknown) => {
    calls.push([cmd, args]);
    if (cmd === options.failing) throw new Error("plugin down");
    if (cmd === "plugin:notification|is_permission_granted") return options.granted ?? null;
    if (cmd === "plugin:notification|get_active") return options.active ?? [];
    return null;
  }) as never;
  return { calls, shown, requestPermission, call };
}

beforeEach(() => forgetPermissionForTests());
afterEach(() => {
  vi.unstubAllGlobals();
  delete window.__QARVO_SHELL__;
});

describe("desktop notifications", () => {
  it("asks permission once per page load and keeps the first answer", async () => {
    const shell = fakeShell({ answer: "denied" });
    expect(await notificationPermission(shell.call)).toBe(false);
    expect(await notificationPermission(shell.call)).toBe(false);
    expect(shell.requestPermission).toHaveBeenCalledTimes(1);
    await showDesktopNotification({ title: "Mira", body: "hi", group: "1:2" }, shell.call);
    expect(shell.shown).toEqual([]);
  });

  it("takes the plugin's yes without asking, and hands over title, body, group and icon", async () => {
    const shell = fakeShell({ granted: true });
    await showDesktopNotification({ title: "Mira", body: "hi", group: "1:2" }, shell.call);
    expect(shell.requestPermission).not.toHaveBeenCalled();
    expect(shell.shown).toEqual([["Mira", { body: "hi", group: "1:2", icon: "qarvo" }]]);
  });

  it("counts a failing permission question as not granted", async () => {
    const shell = fakeShell({ failing: "plugin:notification|is_permission_granted" });
    expect(await notificationPermission(shell.call)).toBe(false);
  });

  it("shows nothing marked suppressed", async () => {
    const shell = fakeShell({ permission: "granted" });
    await showDesktopNotification({ title: "Mira", body: "hi", group: "1:2", suppressed: true }, shell.call);
    expect(shell.shown).toEqual([]);
  });

  it("removes only the conversation's notifications, with id and tag, and nothing when it has none", async () => {
    const active = [
      { id: 4, tag: "4", group: "1:2" },
      { id: 5, tag: "5", group: "1:3" },
      { id: 6, tag: "6", group: "1:2" },
    ];
    const shell = fakeShell({ active });
    await removeConversationNotifications("1:2", shell.call);
    expect(shell.calls.at(-1)).toEqual([
      "plugin:notification|remove_active",
      { notifications: [
        { id: 4, tag: "4" },
        { id: 6, tag: "6" },
      ] },
    ]);
    const none = fakeShell({ active });
    await removeConversationNotifications("9:9", none.call);
    expect(none.calls.map(([cmd]) => cmd)).toEqual(["plugin:notification|get_active"]);
  });

  it("only logs a failing plugin", async () => {
    const shell = fakeShell({ failing: "plugin:notification|get_active" });
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    await expect(removeConversationNotifications("1:2", shell.call)).resolves.toBeUndefined();
    expect(warn).toHaveBeenCalled();
    warn.mockRestore();
  });
});
