import { appUrl } from "../support/user";
import type { GalleryScreen } from "./screens";

// The program-update prompt with the list of changes the code host answers, and the
// inbox's quick-filter editor.

const commit = (sha: string, message: string, login: string | null, parents = 1) => ({
  sha,
  commit: { message, author: { name: "Someone Example", date: "2026-12-01T10:00:00Z" } },
  author: login ? { login } : null,
  parents: Array.from({ length: parents }, (_, i) => ({ sha: `p${i}` })),
});

export function updatesAndInboxScreens(): GalleryScreen[] {
  return [
    {
      name: "Program update prompt, with its changes",
      path: "/settings",
      ready: '[data-gate="app-update"] .update-changes-list',
      reach: async ({ page, service }) => {
        await service.control({
          op: "releases",
          releases: [
            { name: "Qarvo v99.1.0 (abcdef1)", html_url: "https://example.test/r/99.1.0", draft: false, prerelease: false, published_at: "2026-12-01T00:00:00Z", assets: [] },
          ],
        });
        await service.control({
          op: "compare",
          total: 14,
          commits: [
            commit("1111111aaaa", "Faster inbox paging", "ann"),
            commit("2222222bbbb", "Merge branch 'maps'", null, 2),
            commit("3333333cccc", "Fix the map pin on small windows", "bo"),
            commit("4444444dddd", "Clearer ban card texts", "cy"),
          ],
        });
        await page.goto(appUrl("/settings"));
        await page.locator('[data-gate="app-update"]').getByText("Faster inbox paging").waitFor();
      },
      leave: async ({ page, service }) => {
        await service.control({ op: "releases", releases: [] });
        await page.getByRole("button", { name: "Not Now" }).click();
      },
    },
    {
      name: "Inbox quick filter editor",
      path: "/chat",
      ready: '[role="dialog"]',
      reach: async ({ page }) => {
        await page.goto(appUrl("/chat"));
        await page.getByRole("group", { name: "Filters" }).getByRole("button", { name: "Edit quick filters" }).click();
        await page.getByRole("dialog", { name: "Quick Filters" }).waitFor();
      },
    },
  ];
}
