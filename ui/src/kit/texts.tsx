import { createContext, useContext, useMemo, type ReactNode } from "react";
import { Direction, Tooltip } from "radix-ui";

// The few words the kit says by itself. English until the app hands in its catalogue's
// texts through KitProvider, so a component works the same inside and outside it.
export interface KitTexts {
  showPassword: string;
  hidePassword: string;
  retry: string;
  loading: string;
  close: string;
  back: string;
  notifications: string;
}

export const defaultKitTexts: KitTexts = {
  showPassword: "Show password",
  hidePassword: "Hide password",
  retry: "Retry",
  loading: "Loading",
  close: "Close",
  back: "Back",
  notifications: "Notifications",
};

const TextsContext = createContext<KitTexts>(defaultKitTexts);

export function useKitTexts(): KitTexts {
  return useContext(TextsContext);
}

export interface KitProviderProps {
  children: ReactNode;
  // Reading direction of the UI language; Radix menus, sliders and tabs flip their keys with it.
  dir?: "ltr" | "rtl";
  texts?: Partial<KitTexts>;
}

export function KitProvider({ children, dir = "ltr", texts }: KitProviderProps) {
  const merged = useMemo(() => ({ ...defaultKitTexts, ...texts }), [texts]);
  return (
    <TextsContext.Provider value={merged}>
      <Direction.Provider dir={dir}>
        <Tooltip.Provider delayDuration={500} skipDelayDuration={300}>
          {children}
        </Tooltip.Provider>
      </Direction.Provider>
    </TextsContext.Provider>
  );
}
