import { appUrl } from "../support/user";
import type { GalleryScreen } from "./screens";

// The translation settings: the service chosen (no key needed), and an outside provider
// with its key section.

export function translationScreens(): GalleryScreen[] {
  return [
    { name: "Translation", path: "/settings/translation", ready: "#translation-provider [role=radiogroup]" },
    {
      name: "Translation, outside provider's key",
      path: "/settings/translation",
      fresh: true,
      ready: '[data-testid="translation-key-state"]',
      reach: async ({ page }) => {
        await page.goto(appUrl("/settings/translation"));
        await page.getByRole("radio", { name: "ChatGPT", exact: true }).click();
      },
      leave: ({ page }) => page.evaluate(() => localStorage.removeItem("tz-translate-provider")),
    },
  ];
}
