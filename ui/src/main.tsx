import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { QueryClientProvider } from "@tanstack/react-query";
import { AppRouter } from "./app/AppRouter";
import { AppTree } from "./app/AppTree";
import { openRememberedProfile } from "./app/DatabaseSession";
import { KitRoot } from "./app/KitRoot";
import { ManagerRoot } from "./app/routes";
import { ToastHost } from "./kit";
import { callNative, insideShell } from "./bridge/shell";
import { RenderErrorBoundary } from "./faults/RenderErrorBoundary";
import { isManager, resolveLaunchMode } from "./startup/launchMode";
import { setUpModule } from "./startup/moduleSetup";
import { browserSurroundings, webDevice } from "./startup/webDevice";
import { loadServerConfig } from "./startup/serverConfig";
import { runStartup, wireUpdaterEvents } from "./domain/updates/updater";
import { applyStoredProtection } from "./domain/disguise/protection";
import "./index.css";

const { queryClient, textsReady } = setUpModule();

async function start(): Promise<void> {
  const launch = resolveLaunchMode({ invoke: callNative });
  // Not the manager: the remembered profile's file opens beside the rest of the start.
  launch.then(
    (context) => {
      if (!isManager(context)) openRememberedProfile(queryClient);
    },
    () => {},
  );
  const [context] = await Promise.all([launch, textsReady]);
  const manager = isManager(context);
  if (!manager) {
    wireUpdaterEvents();
    void runStartup({ reload: () => window.location.reload() });
  }
  if (!manager && insideShell()) {
    await applyStoredProtection();
    await loadServerConfig().catch((error: unknown) => console.warn("[server] failed to load server config:", error));
  }
  // In a plain browser the page keeps a device record of its own.
  if (!insideShell()) webDevice(browserSurroundings(document.documentElement.lang || navigator.language));
  const mount = document.getElementById("app");
  if (!mount) return;
  createRoot(mount).render(
    <StrictMode>
      <RenderErrorBoundary>
        <QueryClientProvider client={queryClient}>
          <KitRoot>
            <AppRouter>
              {manager ? (
                <ManagerRoot label={context.instanceLabel} />
              ) : (
                <AppTree manager={manager} managerLabel={context.instanceLabel} />
              )}
            </AppRouter>
            <ToastHost />
          </KitRoot>
        </QueryClientProvider>
      </RenderErrorBoundary>
    </StrictMode>,
  );
}

void start();
