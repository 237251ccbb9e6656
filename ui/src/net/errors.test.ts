import { describe, expect, it, vi } from "vitest";
import { z } from "zod";
import { ApiProblem, errorText, toFunctionError } from "./errors";

// Every failure is shown in the app's own words for its kind; the transport's and the
// parser's texts go to the log only.

const unreachable = "Can't reach Qarvo right now. Check your connection and try again.";
const noAnswer = "Qarvo didn't answer in time. Please try again.";
const unreadable = "Qarvo sent an answer this app couldn't read. Please try again.";

function parseFailure(): unknown {
  try {
    JSON.parse('{"items": ["unterminated');
  } catch (e) {
    return e;
  }
  return null;
}

describe("errorText", () => {
  it.each([
    ["a refused connection", { kind: "Connect", message: "Failed to connect to 127.0.0.1 port 41185 after 1 ms: Couldn't connect to server" }, unreachable],
    ["a timed-out transfer", { kind: "Http", message: "error sending request: operation timed out" }, noAnswer],
    ["one passed on by the call layer", { kind: "Http", message: "timed out: no response in time", prettyMessage: "timed out: no response in time" }, noAnswer],
    ["an answer cut off mid-JSON", parseFailure(), unreadable],
    ["an answer of the wrong shape", z.object({ a: z.string() }).safeParse({}).error, unreadable],
    ["a fetch that failed in the page", new TypeError("Failed to fetch"), unreachable],
    ["a socket command left unanswered", new Error("WebSocket command timed out"), noAnswer],
    ["the page's own offline refusal", { kind: "Connect", message: "You're offline." }, "You're offline."],
    ["a refusal of the service", new ApiProblem("Sending too fast", 429, { code: "rate_limited" }), "Sending too fast"],
    ["the app's own text", new Error("Unable to determine message recipient"), "Unable to determine message recipient"],
    ["a kind with a text of its own", { kind: "SessionStale" }, "Couldn't refresh your session. Check your connection and try again."],
    ["a fault of the page's code", new TypeError("x is undefined"), "Couldn't send."],
  ])("%s", (_, error, shown) => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    expect(errorText(error, "Couldn't send.")).toBe(shown);
    warn.mockRestore();
  });

  it("logs the hidden detail once, and a domain error carries the sentence", () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const raw = { kind: "Connect", message: "Failed to connect to 127.0.0.1 port 41185" };
    errorText(raw);
    errorText(raw);
    expect(warn).toHaveBeenCalledTimes(1);
    expect(warn.mock.calls[0]).toEqual(["[network] unreachable", raw]);
    expect(toFunctionError({ kind: "Connect", message: "Failed to connect" }, "Couldn't load profile.").message).toBe(unreachable);
    warn.mockRestore();
  });
});
