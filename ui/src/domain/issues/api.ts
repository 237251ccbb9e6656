import { z } from "zod";
import { makeCaller, type ServiceDeps } from "../../net/domain";
import type { IssueReport } from "./rules";

// The issue board's two calls.

const id = z.union([z.string(), z.number()]).transform(String);
const issue = z.looseObject({
  id,
  kind: z.string().nullish(),
  title: z.string().nullish(),
  description: z.string().nullish(),
  status: z.string().nullish(),
  response: z.string().nullish(),
  mine: z.boolean().nullish(),
  createdAt: z.union([z.number(), z.string()]).nullish(),
});
export type Issue = z.output<typeof issue>;
const page = z.looseObject({ items: z.array(issue), total: z.number().nullish(), nextCursor: z.union([z.string(), z.number()]).nullish() });
export type IssuePage = z.output<typeof page>;

export function makeIssuesApi(deps: ServiceDeps) {
  const { read } = makeCaller(deps);
  return {
    submitIssue: async (report: IssueReport): Promise<string> =>
      (await read(z.looseObject({ id }), "POST /issues", { body: report as unknown as Record<string, unknown>, failure: "issues_form.submit_error" })).id,

    // Nobody signed in: the board is public, so the call goes without a session.
    searchIssues: (query: Record<string, string>, signedIn = true) =>
      read(page, "GET /issues", { query, unauthenticated: !signedIn, failure: "issue_search.error_load" }),
  };
}

export type IssuesApi = ReturnType<typeof makeIssuesApi>;
