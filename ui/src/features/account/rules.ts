// The account page's small rules, kept apart from React.

// A version of eight digits that is a real date (20240115) reads as that date in the UI
// language; any other version reads as it is.
export function versionText(version: string | number, language: string): string {
  const text = String(version);
  const m = /^(\d{4})(\d{2})(\d{2})$/.exec(text);
  if (!m) return text;
  const [y, mo, d] = [Number(m[1]), Number(m[2]), Number(m[3])];
  const date = new Date(Date.UTC(y, mo - 1, d));
  if (date.getUTCFullYear() !== y || date.getUTCMonth() !== mo - 1 || date.getUTCDate() !== d) return text;
  return new Intl.DateTimeFormat(language, { dateStyle: "medium", timeZone: "UTC" }).format(date);
}

export const consentNames = ["HEALTH_TRACKING", "PROFILE_HEALTH_DETAILS", "PERSONALIZED_ADS", "MAP_VISIBILITY", "PROFILE_INSIGHTS"] as const;
export type ConsentName = (typeof consentNames)[number];

// Whether a consent is given: ads by the settings' switch, the rest by the accepted record.
export function consentGiven(name: ConsentName, consents: readonly string[], adsPersonalized: boolean | null | undefined): boolean {
  return name === "PERSONALIZED_ADS" ? adsPersonalized === true : consents.includes(name);
}
