import { callMethod } from "../../net/callMethod";
import { loadServerConfig } from "../../startup/serverConfig";

// Pages of the service's own site, opened in the system browser (a new window when the
// shell cannot hand it over).

export async function openInBrowser(url: string): Promise<void> {
  try {
    await callMethod("plugin:opener|open_url", { url });
  } catch (error) {
    console.warn("[account-status] the browser did not take the page, opening a window:", error);
    window.open(url, "_blank", "noopener");
  }
}

export async function openTermsPage(): Promise<void> {
  const { apiBase } = await loadServerConfig().catch(() => ({ apiBase: "" }));
  let origin = window.location.origin;
  try {
    if (apiBase) origin = new URL(apiBase).origin;
  } catch {
    // An odd base keeps the page's own origin.
  }
  await openInBrowser(new URL("legal/terms", `${origin}/`).toString());
}
