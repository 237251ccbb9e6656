// @vitest-environment jsdom
import i18next from "i18next";
import { act } from "react";
import { createRoot } from "react-dom/client";
import { initReactI18next } from "react-i18next";
import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { englishCatalogue } from "../../i18n/english";
import { StartCallButton } from "../../domain/calls/StartCallButton";
import { currentCallManager, type CallManager } from "../../domain/calls/machine";

beforeAll(async () => {
  await i18next.use(initReactI18next).init({ lng: "en-US", resources: { "en-US": { translation: englishCatalogue } } });
});

afterEach(() => {
  currentCallManager.set(null);
  document.body.replaceChildren();
  vi.unstubAllGlobals();
});

function mount() {
  const host = document.createElement("div");
  document.body.append(host);
  (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
  act(() => createRoot(host).render(<StartCallButton partner={{ profileId: "1002", displayName: "Sam" }} />));
  return host.querySelector("button")!;
}

describe("the chat header's call button", () => {
  it("is disabled with \"Platform unsupported\" in a web view without WebRTC", () => {
    vi.stubGlobal("RTCPeerConnection", undefined);
    const button = mount();
    expect(button.disabled).toBe(true);
    expect(button.title).toBe("Platform unsupported");
    expect(button.getAttribute("aria-label")).toBe("Start video call");
  });

  it("starts the call through the mounted manager, and is dropped before one is mounted", () => {
    vi.stubGlobal("RTCPeerConnection", class {});
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const button = mount();
    act(() => button.click());
    expect(warn).toHaveBeenCalledOnce();
    const startOutgoingCall = vi.fn(async () => {});
    currentCallManager.set({ startOutgoingCall } as unknown as CallManager);
    act(() => button.click());
    expect(startOutgoingCall).toHaveBeenCalledWith({ profileId: "1002", displayName: "Sam" });
  });
});
