import { createInstance, type TFunction } from "i18next";
import { beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { englishCatalogue } from "../../i18n/english";
import { ApiProblem } from "../../net/errors";
import { CallManager, elapsedText, nearestCorner, type CallDeps } from "../../domain/calls/machine";
import type { CallSession, CallSessionOptions, JoinRequest, LocalDevice } from "../../domain/calls/session";

let t: TFunction;
beforeAll(async () => {
  const i18n = createInstance();
  await i18n.init({ lng: "en-US", resources: { "en-US": { translation: englishCatalogue } }, interpolation: { escapeValue: false } });
  t = i18n.t;
});

// A room that is joined at once; the test plays the partner through its handlers.
class FakeSession implements CallSession {
  joined: JoinRequest | null = null;
  tokens: string[] = [];
  left = false;
  micMuted = false;
  cameraMuted = false;
  failOnJoin: LocalDevice[] = [];
  constructor(readonly options: CallSessionOptions) {}
  async join(request: JoinRequest) {
    this.joined = request;
    for (const device of this.failOnJoin) this.options.handlers.onLocalMediaFailed(device, new DOMException("denied", "NotAllowedError"));
  }
  getLocalVideoTrack() {
    return this.cameraMuted ? null : { play: () => () => {} };
  }
  renewToken(token: string) {
    this.tokens.push(token);
  }
  async setMicMuted(muted: boolean) {
    this.micMuted = muted;
  }
  async setCameraMuted(muted: boolean) {
    this.cameraMuted = muted;
  }
  async switchCamera() {
    return "environment" as const;
  }
  async leave() {
    this.left = true;
  }
}

function setUp(overrides: Partial<CallDeps["api"]> = {}, failOnJoin: LocalDevice[] = [], extra: Partial<CallDeps> = {}) {
  const sessions: FakeSession[] = [];
  const toasts: string[] = [];
  const history = { pushed: 0, popped: 0 };
  const api = {
    startCall: vi.fn(async () => ({ result: "success", channelId: "ch-out", token: "tok-1", maxSeconds: 3600, url: "wss://rooms.test" })),
    joinCall: vi.fn(async () => ({ token: "tok-in", url: "wss://rooms.test" })),
    leaveCall: vi.fn(async () => {}),
    renewCallToken: vi.fn(async () => ({ result: "SUCCESS", token: "tok-2", maxSeconds: 3600 })),
    ...overrides,
  };
  const manager = new CallManager({
    api,
    createSession: async (options) => {
      const s = new FakeSession(options);
      s.failOnJoin = failOnJoin;
      sessions.push(s);
      return s;
    },
    fetchPartner: async () => ({ displayName: "Sam", imageHash: null }),
    userId: () => "1001",
    cameraOnAtStart: () => true,
    webRtc: () => true,
    notify: (text) => toasts.push(text),
    t: (key) => t(key),
    history: { push: () => history.pushed++, pop: () => history.popped++ },
    log: () => {},
    ...extra,
  });
  const phase = () => manager.state.get().phase;
  return { manager, api, sessions, toasts, history, phase };
}

const partner = { profileId: "1002", displayName: "Sam" };

describe("the call machine", () => {
  beforeEach(() => {
    vi.useFakeTimers();
  });

  it("rings out, turns active when the partner joins the room, and leaves room and channel on hang-up", async () => {
    const { manager, sessions, api, history, phase } = setUp();
    await manager.startOutgoingCall(partner);
    expect(phase()).toBe("outgoing-ringing");
    expect(sessions[0].joined).toEqual({ channelId: "ch-out", token: "tok-1", userId: "1001", cameraOn: true });
    expect(sessions[0].options.url).toBe("wss://rooms.test");
    sessions[0].options.handlers.onRemoteUserJoined();
    expect(phase()).toBe("active");
    await vi.advanceTimersByTimeAsync(65_000);
    expect(elapsedText(manager.state.get().elapsedSeconds)).toBe("1:05");
    await manager.hangUp();
    expect(phase()).toBe("idle");
    expect(sessions[0].left).toBe(true);
    expect(api.leaveCall).toHaveBeenCalledWith("ch-out");
    expect(history).toEqual({ pushed: 1, popped: 1 });
  });

  it("ignores an incoming call while another one rings or is active", async () => {
    const { manager, phase } = setUp();
    manager.onIncoming({ channelId: "ch-a", senderId: "1002" });
    manager.onIncoming({ channelId: "ch-b", senderId: "1003" });
    expect(manager.state.get()).toMatchObject({ phase: "incoming-ringing", channelId: "ch-a", otherProfileId: "1002" });
    await manager.accept();
    expect(phase()).toBe("active");
    manager.onIncoming({ channelId: "ch-c", senderId: "1004" });
    expect(manager.state.get().channelId).toBe("ch-a");
  });

  it("ends only on an ended event for its own channel, with the result's text", async () => {
    const { manager, toasts, phase } = setUp();
    manager.onIncoming({ channelId: "ch-a", senderId: "1002" });
    manager.onEnded({ channelId: "ch-other", result: "DECLINED" });
    expect(phase()).toBe("incoming-ringing");
    expect(toasts).toEqual([]);
    manager.onEnded({ channelId: "ch-a", result: "unanswered" });
    await vi.waitFor(() => expect(phase()).toBe("idle"));
    expect(toasts).toEqual(["No answer"]);
  });

  it("asks for a new token 300 seconds before the granted time runs out and hands it to the room", async () => {
    const { manager, sessions, api } = setUp();
    await manager.startOutgoingCall(partner);
    sessions[0].options.handlers.onRemoteUserJoined();
    await vi.advanceTimersByTimeAsync(3_299_000);
    expect(api.renewCallToken).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1_000);
    expect(api.renewCallToken).toHaveBeenCalledTimes(1);
    expect(sessions[0].tokens).toEqual(["tok-2"]);
    // The next one comes from the renewed grant.
    await vi.advanceTimersByTimeAsync(3_300_000);
    expect(api.renewCallToken).toHaveBeenCalledTimes(2);
  });

  it("renews at once for a grant of 300 seconds or less, and a refused renewal keeps the call", async () => {
    const { manager, sessions, api, phase } = setUp({
      startCall: vi.fn(async () => ({ result: "SUCCESS", channelId: "c", token: "k", maxSeconds: 120, url: "ws://r" })),
      renewCallToken: vi.fn(async () => ({ result: "LIMIT_REACHED" })),
    });
    await manager.startOutgoingCall(partner);
    sessions[0].options.handlers.onRemoteUserJoined();
    await vi.advanceTimersByTimeAsync(0);
    expect(api.renewCallToken).toHaveBeenCalledTimes(1);
    expect(sessions[0].tokens).toEqual([]);
    expect(phase()).toBe("active");
  });

  it("keeps the call with the microphone shown muted when microphone access is denied", async () => {
    const { manager, toasts, phase } = setUp({}, ["microphone", "camera"]);
    manager.onIncoming({ channelId: "ch-a", senderId: "1002" });
    await manager.accept();
    expect(phase()).toBe("active");
    expect(manager.state.get()).toMatchObject({ micMuted: true, cameraOff: true });
    expect(toasts).toEqual(["Camera or microphone access was denied"]);
  });

  it.each([
    ["an unsuccessful result", { startCall: async () => ({ result: "FAILED", channelId: "c", token: "k" }) }, "Failed to start video call"],
    ["no token", { startCall: async () => ({ result: "SUCCESS", channelId: "c" }) }, "Failed to start video call"],
    [
      "an unavailable partner",
      { startCall: async () => ({ result: "target_profile_unavailable" }) },
      "This person is unavailable",
    ],
    [
      "a refused call naming the unavailable partner",
      {
        startCall: async () => {
          throw new ApiProblem("x", 409, { code: "conflict", result: "TARGET_PROFILE_UNAVAILABLE" });
        },
      },
      "This person is unavailable",
    ],
    [
      "no room address",
      { startCall: async () => ({ result: "SUCCESS", channelId: "c", token: "k", url: "https://rooms.test" }) },
      "Could not connect the call",
    ],
  ])("ends an outgoing call on %s with its text", async (_, api, text) => {
    const { manager, toasts, phase } = setUp(api as Partial<CallDeps["api"]>);
    await manager.startOutgoingCall(partner);
    expect(phase()).toBe("idle");
    expect(toasts).toEqual([text]);
  });

  it.each([
    ["without a token", { joinCall: async () => ({ url: "wss://r" }) }, "Could not connect the call"],
    [
      "when the service refuses",
      {
        joinCall: async () => {
          throw new ApiProblem("x", 404, { code: "not_found" });
        },
      },
      "Failed to join video call",
    ],
  ])("ends an accepted call %s", async (_, api, text) => {
    const { manager, toasts, phase } = setUp(api as Partial<CallDeps["api"]>);
    manager.onIncoming({ channelId: "ch-a", senderId: "1002" });
    await manager.accept();
    expect(phase()).toBe("idle");
    expect(toasts).toEqual([text]);
  });

  it("says a web view without WebRTC cannot call, and leaves the channel the service opened", async () => {
    const { manager, toasts, api, sessions, phase } = setUp({}, [], { webRtc: () => false });
    await manager.startOutgoingCall(partner);
    expect(phase()).toBe("idle");
    expect(toasts).toEqual(["Video calls aren't supported on this device"]);
    expect(sessions).toHaveLength(0);
    expect(api.leaveCall).toHaveBeenCalledWith("ch-out");
  });

  it("leaves a channel the service opened after the caller had hung up", async () => {
    let answer!: (v: unknown) => void;
    const startCall = vi.fn(() => new Promise((resolve) => (answer = resolve)));
    const { manager, api, sessions, phase } = setUp({ startCall } as unknown as Partial<CallDeps["api"]>);
    const started = manager.startOutgoingCall(partner);
    await manager.hangUp();
    answer({ result: "SUCCESS", channelId: "late", token: "k", maxSeconds: 600, url: "wss://r" });
    await started;
    expect(phase()).toBe("idle");
    expect(sessions).toHaveLength(0);
    expect(api.leaveCall).toHaveBeenCalledWith("late");
  });

  it("ends from the history without popping it again, and a second end does nothing", async () => {
    const { manager, api, history } = setUp();
    manager.onIncoming({ channelId: "ch-a", senderId: "1002" });
    manager.onHistoryBack();
    await manager.end();
    await vi.waitFor(() => expect(manager.state.get().phase).toBe("idle"));
    expect(history).toEqual({ pushed: 1, popped: 0 });
    expect(api.leaveCall).toHaveBeenCalledTimes(1);
  });
});

describe("the self-view", () => {
  it.each([
    [100, 100, "top-left"],
    [900, 100, "top-right"],
    [100, 700, "bottom-left"],
    [900, 700, "bottom-right"],
  ])("released with its centre at %i,%i goes to the %s corner", (x, y, corner) => {
    expect(nearestCorner(x, y, 1000, 800)).toBe(corner);
  });
});
