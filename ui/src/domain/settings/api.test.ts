// @vitest-environment jsdom
import { describe, expect, it } from "vitest";
import { catalogueTable } from "../../net/catalogueTable";
import { recordingService, type Reply } from "../../net/recordingService";
import { makeSettingsApi, syncPushSettings, type SettingsApi } from "./api";

const v1 = (path: string) => `/api/v1${path}`;
const settings = { privacy: { showExplicitMedia: false, incognito: true }, push: { chat: true, tap: false }, custom: { kept: 1 } };

describe("settings calls", () => {
  catalogueTable<SettingsApi>(makeSettingsApi, {
    getMySettings: {
      run: (a) => a.getMySettings(),
      sends: { method: "GET", path: v1("/me/settings"), query: {} },
      answer: settings,
      gives: settings,
      failure: "api.errors.load_profile",
    },
    updateMySettings: {
      run: (a) => a.updateMySettings({ privacy: { incognito: false } }),
      sends: { method: "PATCH", path: v1("/me/settings"), query: {}, body: { privacy: { incognito: false } } },
      answer: settings,
      gives: settings,
      failure: "api.errors.save_profile",
    },
    getPushSettings: {
      run: (a) => a.getPushSettings(),
      sends: { method: "GET", path: v1("/me/settings"), query: {} },
      answer: settings,
      gives: { chat: true, tap: false },
      failure: "api.errors.load_profile",
    },
    updatePushSettings: {
      run: (a) => a.updatePushSettings({ tap: true }),
      sends: { method: "PATCH", path: v1("/me/settings"), query: {}, body: { push: { tap: true } } },
      answer: { push: { chat: true, tap: true } },
      gives: { chat: true, tap: true },
      failure: "api.errors.save_profile",
    },
    ackEvent: {
      run: (a) => a.ackEvent("ev/1"),
      sends: { method: "POST", path: v1("/me/events/ev%2F1/ack"), query: {} },
      failure: false,
    },
  });
});

describe("the explicit-media choice", () => {
  const answered = (shown: boolean) => ({ status: 200, body: { privacy: { showExplicitMedia: shown } } });

  it.each([
    ["a pending yes the service lacks is sent first", "1", [answered(false), answered(true)], ["GET", "PATCH"], null, "1"],
    ["a pending choice the service has is not sent again", "0", [answered(false)], ["GET"], null, "0"],
    ["no pending choice mirrors the service's", null, [answered(true)], ["GET"], null, "1"],
    ["a refused send keeps the choice pending and the switch as chosen", "1", [answered(false), { status: 503, body: {} }], ["GET", "PATCH"], "1", "1"],
  ] as [string, string | null, Reply[], string[], string | null, string][])("%s", async (_, pending, replies, methods, pendingAfter, shownAfter) => {
    if (pending !== null) localStorage.setItem("tz-nsfw-pending", pending);
    localStorage.setItem("tz-nsfw-show", pending ?? "0");
    const { deps, requests } = recordingService((_, i) => replies[i]);
    await makeSettingsApi(deps).getMySettings();
    expect(requests.map((r) => r.method)).toEqual(methods);
    if (methods.length > 1) expect(requests[1].body).toEqual({ privacy: { showExplicitMedia: pending === "1" } });
    expect(localStorage.getItem("tz-nsfw-pending")).toBe(pendingAfter);
    expect(localStorage.getItem("tz-nsfw-show")).toBe(shownAfter);
  });

  it("mirrors the choice every change answers", async () => {
    const { deps } = recordingService(() => answered(true));
    await makeSettingsApi(deps).updateMySettings({ privacy: { showExplicitMedia: true } });
    expect(localStorage.getItem("tz-nsfw-show")).toBe("1");
  });

  it("refuses a settings record with an unknown PrEP scheme", async () => {
    const { deps } = recordingService(() => ({ status: 200, body: { health: { prepScheme: "weekly" } } }));
    await expect(makeSettingsApi(deps).getMySettings()).rejects.toMatchObject({ name: "MalformedAnswerError", message: "api.errors.load_profile" });
  });
});

describe("the push switches at sign-in", () => {
  const pushAnswer = { status: 200, body: { push: { chat: false, tap: true, favorite: false } } };

  it.each([
    ["device switches turned off are sent once", { notif_chat_enabled: "false", notif_taps_enabled: "true" }, [pushAnswer], [["PATCH", { push: { chat: false } }]], "true"],
    ["both off go in one change", { notif_chat_enabled: "false", notif_taps_enabled: "false" }, [pushAnswer], [["PATCH", { push: { chat: false, tap: false } }]], "true"],
    ["nothing off: only read", {}, [pushAnswer], [["GET", undefined]], "true"],
    ["already moved: only read, even with a switch off", { notif_prefs_moved_to_server: "true", notif_chat_enabled: "false" }, [pushAnswer], [["GET", undefined]], "true"],
    ["a refused send is tried again next time", { notif_chat_enabled: "false" }, [{ status: 500, body: {} }], [["PATCH", { push: { chat: false } }]], null],
  ] as [string, Record<string, string>, Reply[], [string, unknown][], string | null][])("%s", async (_, stored, replies, sent, movedAfter) => {
    for (const [k, v] of Object.entries(stored)) localStorage.setItem(k, v);
    const { deps, requests } = recordingService((_, i) => replies[i]);
    await syncPushSettings(makeSettingsApi(deps)).catch(() => undefined);
    expect(requests.map((r) => [r.method, r.body])).toEqual(sent);
    expect(localStorage.getItem("notif_prefs_moved_to_server")).toBe(movedAfter);
  });

  it("mirrors the service's answer into the device switches", async () => {
    localStorage.setItem("notif_chat_enabled", "true");
    const { deps } = recordingService(() => pushAnswer);
    await syncPushSettings(makeSettingsApi(deps));
    expect(localStorage.getItem("notif_chat_enabled")).toBe("false");
    expect(localStorage.getItem("notif_taps_enabled")).toBe("true");
    expect(JSON.parse(localStorage.getItem("notif_push_kinds")!)).toEqual({ chat: false, tap: true, favorite: false });
  });
});
