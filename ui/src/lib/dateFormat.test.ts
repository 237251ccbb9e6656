import { describe, expect, it } from "vitest";
import { formatDateTime } from "./dateFormat";

describe("formatDateTime", () => {
  const at = new Date(2026, 2, 7, 9, 5).getTime();
  it.each([
    ["en-US", { weekday: "long" }, "date"],
    ["en-US", { day: "numeric", month: "long" }, "date"],
    ["de-DE", { day: "numeric", month: "long", year: "numeric" }, "date"],
    ["en-US", { hour: "2-digit", minute: "2-digit" }, "time"],
    ["ja-JP", { hour: "2-digit", minute: "2-digit" }, "time"],
  ] as const)("writes %s %j as toLocale*String does", (locale, options, kind) => {
    const expected =
      kind === "date" ? new Date(at).toLocaleDateString(locale, options) : new Date(at).toLocaleTimeString(locale, options);
    expect(formatDateTime(at, locale, options)).toBe(expected);
    // The kept formatter answers the same the second time.
    expect(formatDateTime(at, locale, options)).toBe(expected);
  });
});
