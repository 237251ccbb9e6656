// Settings kept as single stored keys rather than in the preferences record; the screens
// that honour them read them through these.

export const timeFormatKey = "tz-time-format";
export type TimeFormat = "system" | "12h" | "24h";
export const timeFormatOf = (stored: string | null): TimeFormat => (stored === "12h" || stored === "24h" ? stored : "system");

export const sexualHealthKey = "tz-show-sexual-health";
// On for everyone until they turn it off.
export const sexualHealthShown = (stored: string | null): boolean => stored !== "false";
