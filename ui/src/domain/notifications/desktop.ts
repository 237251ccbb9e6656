import { callNative, insideShell, type Call } from "../../bridge/shell";

// Desktop notifications through the shell's notification plugin: asked permission once
// per page load, shown only while the window is not in front, and taken away again
// once their conversation has been read. Every failure is only logged: a notification
// never stands in the chat's way.

export interface DesktopRequest {
  title: string;
  body: string;
  // The conversation id; the click event hands it back.
  group: string;
  suppressed?: boolean;
}

interface NotificationApi {
  permission: string;
  requestPermission(): Promise<string>;
  new (title: string, options: Record<string, unknown>): unknown;
}

const notificationApi = (): NotificationApi | undefined =>
  (globalThis as unknown as { Notification?: NotificationApi }).Notification;

let permission: Promise<boolean> | null = null;

async function askPermission(call: Call): Promise<boolean> {
  const api = notificationApi();
  if (!api) return false;
  try {
    if (api.permission === "granted") return true;
    if (api.permission === "default" && (await call("plugin:notification|is_permission_granted")) === true) return true;
    return (await api.requestPermission()) === "granted";
  } catch (error) {
    console.warn("[notifications] permission not granted", error);
    return false;
  }
}

// The first answer stands for the rest of the page's life.
export function notificationPermission(call: Call = callNative): Promise<boolean> {
  permission ??= askPermission(call);
  return permission;
}

export function forgetPermissionForTests(): void {
  permission = null;
}

// Inside the shell every desktop platform shows notifications; a plain browser does not.
export const notificationCapable = (): boolean => insideShell();

export async function showDesktopNotification(request: DesktopRequest, call: Call = callNative): Promise<void> {
  if (request.suppressed || !notificationCapable() || !(await notificationPermission(call))) return;
  try {
    const Api = notificationApi();
    if (Api) new Api(request.title, { body: request.body, group: request.group, icon: "qarvo" });
  } catch (error) {
    console.warn("[notifications] not shown", error);
  }
}

interface ActiveNotification {
  id: number;
  tag?: string | null;
  group?: string | null;
}

// Takes away the desktop notifications of one conversation; none is nothing to do.
export async function removeConversationNotifications(conversationId: string, call: Call = callNative): Promise<void> {
  if (!notificationCapable()) return;
  try {
    const active = (await call("plugin:notification|get_active")) as ActiveNotification[] | null;
    const mine = (active ?? []).filter((n) => n.group === conversationId);
    if (mine.length === 0) return;
    await call("plugin:notification|remove_active", {
      notifications: mine.map((n) => ({ id: n.id, tag: n.tag ?? String(n.id) })),
    });
  } catch (error) {
    console.warn("[notifications] not removed", error);
  }
}
