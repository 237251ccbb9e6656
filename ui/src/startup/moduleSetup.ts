import { QueryClient } from "@tanstack/react-query";
import { noteCallFailure } from "../net/callMethod";
import { subscribe } from "../bridge/shell";
import { installFaultCatchers } from "../faults/crashOverlay";
import { chooseFirstRunLanguage, initI18n } from "../i18n/setup";
import { trackBrowserConnectivity } from "../net/connectivity";
import { tapConsole } from "../net/logger";
import { finePointerQuery, wideDesktopQuery } from "../lib/inputQueries";

// "touch-ui" without a hovering fine pointer; "narrow-desktop" with one on a narrow window.
export function applyInputClasses(): void {
  if (typeof window.matchMedia !== "function") return;
  const fine = window.matchMedia(finePointerQuery);
  const wide = window.matchMedia(wideDesktopQuery);
  const update = () => {
    const root = document.documentElement.classList;
    root.toggle("touch-ui", !fine.matches);
    root.toggle("narrow-desktop", fine.matches && !wide.matches);
  };
  update();
  fine.addEventListener("change", update);
  wide.addEventListener("change", update);
}

export function createQueryClient(): QueryClient {
  return new QueryClient({
    defaultOptions: {
      queries: { staleTime: 0, gcTime: 300_000, retry: 1, refetchOnWindowFocus: false, networkMode: "offlineFirst" },
      mutations: { networkMode: "always" },
    },
  });
}

// The app's face is a web font, which the engine fetches only once some text is laid out
// in it; the swap when it arrives restyles and lays out every text again. Asked for here,
// it arrives beside the catalogue instead of after the first screen has drawn. Resolves
// once the face is in (or could not be had, in which case the fallback face stays).
export function loadAppFace(): Promise<void> {
  if (typeof document.fonts?.load !== "function") return Promise.resolve();
  const family = getComputedStyle(document.documentElement).getPropertyValue("--font-sans").trim();
  if (!family) return Promise.resolve();
  return document.fonts.load(`1em ${family}`).then(
    () => {},
    (error: unknown) => console.warn("[fonts] app face not loaded:", error),
  );
}

// Everything that runs once, before the first render, in this order. The texts are
// ready once the current language's catalogue and the face they are set in have arrived
// (or failed to).
export function setUpModule(): { queryClient: QueryClient; textsReady: Promise<void> } {
  tapConsole();
  installFaultCatchers();
  const catalogue = initI18n()
    .then(() => chooseFirstRunLanguage())
    .catch((error: unknown) => console.warn("[i18n] set-up failed:", error));
  const textsReady = Promise.all([catalogue, loadAppFace()]).then(() => {});
  applyInputClasses();
  trackBrowserConnectivity();
  // The native session layer's notice that this version is refused.
  subscribe("auth:unsupported-version", (payload) => noteCallFailure({ kind: "Api", message: payload }));
  return { queryClient: createQueryClient(), textsReady };
}
