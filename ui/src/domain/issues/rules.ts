// The issue report as it is sent: length rules, the contact line, and the opt-in app
// information and logs. No React here.

export type IssueKind = "BUG" | "FEATURE";
export type IssueStatus = "OPEN" | "IN_PROGRESS" | "RESOLVED" | "CLOSED";
export const contactPlatforms = ["Discord", "Telegram", "Email", "Other"] as const;
export type ContactPlatform = (typeof contactPlatforms)[number];

export const lengths = { titleMin: 3, titleMax: 140, descriptionMin: 10, descriptionMax: 4000, name: 80, contact: 120 } as const;
// The title's counter shows once the title passes 80 % of its limit.
export const showTitleCounter = (title: string) => title.length > lengths.titleMax * 0.8;

export interface IssueDraft {
  kind: IssueKind;
  title: string;
  description: string;
  name: string;
  contact: string;
  contactPlatform: ContactPlatform;
  includeAppInfo: boolean;
  includeLogs: boolean;
}

export interface AppInfo {
  appVersion: string;
  platform: string;
  channel: string;
}

export interface DiagnosticLogs {
  collectedAt: string;
  runtime: string;
  platform: string;
  locale: string;
  timezone: string;
  userAgent: string;
  logCount: number;
  logs: unknown[];
}

export interface IssueReport {
  kind: IssueKind;
  title: string;
  description: string;
  name?: string;
  contact?: string;
  appVersion?: string;
  platform?: string;
  channel?: string;
  logs?: DiagnosticLogs;
}

// The first problem with the draft as a catalogue key, or null when it can be sent.
export function draftProblem(draft: Pick<IssueDraft, "title" | "description">): string | null {
  if (draft.title.trim().length < lengths.titleMin) return "issues_form.please_enter_a_title_with_at";
  if (draft.description.trim().length < lengths.descriptionMin) return "issues_form.please_enter_a_description_with_at";
  return null;
}

export function contactLine(platform: ContactPlatform, handle: string): string | undefined {
  const trimmed = handle.trim().slice(0, lengths.contact);
  return trimmed ? `[${platform}] ${trimmed}` : undefined;
}

// What goes to the service: app information and logs only when switched on.
export function buildReport(draft: IssueDraft, app: AppInfo, logs: () => DiagnosticLogs): IssueReport {
  const report: IssueReport = {
    kind: draft.kind,
    title: draft.title.trim().slice(0, lengths.titleMax),
    description: draft.description.trim().slice(0, lengths.descriptionMax),
  };
  const name = draft.name.trim().slice(0, lengths.name);
  if (name) report.name = name;
  const contact = contactLine(draft.contactPlatform, draft.contact);
  if (contact) report.contact = contact;
  if (draft.includeAppInfo) Object.assign(report, { appVersion: app.appVersion, platform: app.platform, channel: app.channel });
  if (draft.includeLogs) report.logs = logs();
  return report;
}

// The operating system's word from the shell (else the browser), a hyphen, and the
// shell's word ("desktop") or "web".
export function platformText(os: string | null, userAgent: string, insideShell: boolean): string {
  const known = ["android", "ios", "macos", "windows", "linux"];
  let word = os && known.includes(os) ? os : "";
  if (!word) {
    const ua = userAgent.toLowerCase();
    word = /android/.test(ua)
      ? "android"
      : /iphone|ipad/.test(ua)
        ? "ios"
        : /mac os|macintosh/.test(ua)
          ? "macos"
          : /windows/.test(ua)
            ? "windows"
            : /linux/.test(ua)
              ? "linux"
              : "web";
  }
  return `${word}-${insideShell ? "desktop" : "web"}`;
}

// --- the board

export const pageSize = 20;

export interface BoardFilters {
  search: string;
  kind: "ALL" | IssueKind;
  status: "ALL" | IssueStatus;
}

export function boardQuery(filters: BoardFilters, cursor: string | null): Record<string, string> {
  const q: Record<string, string> = { limit: String(pageSize) };
  const search = filters.search.trim();
  if (search) q.search = search;
  if (filters.kind !== "ALL") q.kind = filters.kind;
  if (filters.status !== "ALL") q.status = filters.status;
  if (cursor) q.cursor = cursor;
  return q;
}
