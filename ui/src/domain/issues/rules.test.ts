import { describe, expect, it } from "vitest";
import { boardQuery, buildReport, contactLine, draftProblem, platformText, showTitleCounter, type IssueDraft } from "./rules";

const draft: IssueDraft = {
  kind: "BUG",
  title: "  Chat list jumps  ",
  description: "It jumps when a message arrives.",
  name: "",
  contact: "",
  contactPlatform: "Discord",
  includeAppInfo: true,
  includeLogs: false,
};
const app = { appVersion: "1.0.6", platform: "linux-desktop", channel: "main" };
const noLogs = () => {
  throw new Error("logs collected without the switch");
};

describe("an issue report", () => {
  it.each([
    [{ title: "ab", description: "long enough text" }, "issues_form.please_enter_a_title_with_at"],
    [{ title: "  abc  ", description: "too short" }, "issues_form.please_enter_a_description_with_at"],
    [{ title: "abc", description: " 0123456789 " }, null],
  ])("checks %o before sending", (fields, problem) => {
    expect(draftProblem(fields)).toBe(problem);
  });

  it("writes the contact as [platform] handle, and leaves an empty one out", () => {
    expect(contactLine("Telegram", " alice ")).toBe("[Telegram] alice");
    expect(contactLine("Email", "   ")).toBeUndefined();
    expect(buildReport({ ...draft, contact: "alice", contactPlatform: "Telegram" }, app, noLogs).contact).toBe("[Telegram] alice");
    expect(buildReport(draft, app, noLogs)).not.toHaveProperty("contact");
  });

  it("sends version, platform and channel only with app information on, and logs only when asked", () => {
    expect(buildReport(draft, app, noLogs)).toEqual({ kind: "BUG", title: "Chat list jumps", description: "It jumps when a message arrives.", ...app });
    const bare = buildReport({ ...draft, includeAppInfo: false }, app, noLogs);
    for (const key of ["appVersion", "platform", "channel", "logs"]) expect(bare).not.toHaveProperty(key);
    const logs = { collectedAt: "", runtime: "desktop", platform: "", locale: "", timezone: "", userAgent: "", logCount: 0, logs: [] };
    expect(buildReport({ ...draft, includeLogs: true }, app, () => logs).logs).toBe(logs);
  });

  it.each([
    ["linux", "Qarvo/1.0.0", true, "linux-desktop"],
    [null, "Qarvo/1.0.0", true, "web-desktop"],
    [null, "Mozilla/5.0 (iPhone; CPU iPhone OS 17_0 like Mac OS X)", false, "ios-web"],
    [null, "Mozilla/5.0 (Windows NT 10.0; Win64; x64)", false, "windows-web"],
  ])("names the platform %s / %s", (os, ua, shell, text) => {
    expect(platformText(os, ua, shell)).toBe(text);
  });

  it("shows the title counter past 80 % of 140 characters", () => {
    expect(showTitleCounter("x".repeat(112))).toBe(false);
    expect(showTitleCounter("x".repeat(113))).toBe(true);
  });
});

describe("the board's query", () => {
  it("omits an empty search and the All filters, and carries the cursor", () => {
    expect(boardQuery({ search: "  ", kind: "ALL", status: "ALL" }, null)).toEqual({ limit: "20" });
    expect(boardQuery({ search: " jumps ", kind: "FEATURE", status: "IN_PROGRESS" }, "20")).toEqual({
      limit: "20",
      search: "jumps",
      kind: "FEATURE",
      status: "IN_PROGRESS",
      cursor: "20",
    });
  });
});
