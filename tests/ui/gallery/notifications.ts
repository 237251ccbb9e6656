import { appUrl } from "../support/user";
import type { GalleryScreen } from "./screens";

// The notification settings page, loaded and with its settings failing to load.

export function notificationScreens(): GalleryScreen[] {
  return [
    { name: "Notifications", path: "/settings/notifications", ready: "#notif-blocked [role=switch]" },
    {
      name: "Notifications, settings not loaded",
      path: "/settings/notifications",
      fresh: true,
      ready: '[data-screen="/settings/notifications"] [role=alert]',
      reach: async ({ page, service }) => {
        await service.control({ op: "fail", method: "GET", path: "/api/v1/me/settings", status: 500, times: 0 });
        await page.goto(appUrl("/settings/notifications"));
        await page.getByText("Couldn't load notification settings.").waitFor();
      },
      leave: ({ service }) => service.control({ op: "clear" }),
    },
  ];
}
