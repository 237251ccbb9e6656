import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { finePointerQuery } from "../lib/inputQueries";
import { keys, readKey, writeKey } from "../storage/local";
import { defaultPreferences, migratePreferences, preferencesSchema, storedForm, type Preferences } from "./schema";
import { applyTheme, followSystemScheme } from "./theme";

export interface PreferencesValue extends Preferences {
  isLoading: boolean;
  setPreferences(partial: Partial<Preferences>): Promise<void>;
}

// Read once where the stored defaults are made, outside any component.
export function hasFinePointer(): boolean {
  return typeof window.matchMedia === "function" && window.matchMedia(finePointerQuery).matches;
}

// Fields of older records that other stores take over; kept as found until they do.
const carriedFields = ["activeRightNowId", "activeRightNowExpiresAt"] as const;

function readCarried(text: string | null): Record<string, unknown> {
  try {
    const stored = text === null ? {} : (JSON.parse(text) as Record<string, unknown>);
    return Object.fromEntries(carriedFields.filter((k) => k in stored).map((k) => [k, stored[k]]));
  } catch {
    return {};
  }
}

export interface LoadedPreferences {
  prefs: Preferences;
  carried: Record<string, unknown>;
  applyTheme: boolean;
}

export function loadPreferences(finePointer = hasFinePointer()): LoadedPreferences {
  const defaults = defaultPreferences(finePointer);
  const text = readKey(keys.preferences);
  if (text === null) return { prefs: defaults, carried: {}, applyTheme: true };
  try {
    const stored = JSON.parse(text) as Record<string, unknown>;
    const carried = Object.fromEntries(carriedFields.filter((k) => k in stored).map((k) => [k, stored[k]]));
    return { prefs: migratePreferences(stored, finePointer), carried, applyTheme: true };
  } catch (error) {
    console.warn("Failed to load preferences:", error);
    return { prefs: defaults, carried: {}, applyTheme: false };
  }
}

const PreferencesContext = createContext<PreferencesValue | null>(null);

export function usePreferences(): PreferencesValue {
  const value = useContext(PreferencesContext);
  if (!value) throw new Error("usePreferences outside PreferencesProvider");
  return value;
}

export function PreferencesProvider({ children }: { children: ReactNode }) {
  const [loaded] = useState(loadPreferences);
  const [prefs, setPrefs] = useState<Preferences>(loaded.prefs);
  const current = useRef(prefs);
  const carried = useRef(loaded.carried);

  useEffect(() => {
    if (loaded.applyTheme) applyTheme(loaded.prefs);
  }, [loaded]);
  useEffect(() => followSystemScheme(() => current.current), []);

  const setPreferences = useCallback(async (partial: Partial<Preferences>) => {
    let merged: Preferences;
    try {
      merged = preferencesSchema.parse({ ...current.current, ...partial });
    } catch (error) {
      console.warn("Validation failed in setPreferences:", error);
      throw error;
    }
    current.current = merged;
    setPrefs(merged);
    applyTheme(merged);
    // A carried field another store has since taken out of the record stays out.
    const stillThere = readCarried(readKey(keys.preferences));
    carried.current = Object.fromEntries(Object.entries(carried.current).filter(([k]) => k in stillThere));
    writeKey(keys.preferences, JSON.stringify({ ...carried.current, ...storedForm(merged) }));
  }, []);

  const value = useMemo<PreferencesValue>(() => ({ ...prefs, isLoading: false, setPreferences }), [prefs, setPreferences]);
  return <PreferencesContext.Provider value={value}>{children}</PreferencesContext.Provider>;
}
