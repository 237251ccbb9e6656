// @vitest-environment jsdom
import { beforeEach, describe, expect, it } from "vitest";
import { getSetting, resetAllSettings as clearDatabaseSettings, setSetting } from "../../db";
import { profileHarness } from "../../db/testing/harness";
import { loadPreferences } from "../../prefs/PreferencesProvider";
import { resetAllSettings, resetStoredKeys } from "./resetAll";

// The reset against a real profile database file and the page's storage.

const cleared = ["privacy", "automation", "automation_rules", "locationPreferences", "sexualHealthPrepMode"];

async function seeded() {
  const h = await profileHarness();
  await h.db.switchTo("1001");
  for (const key of [...cleared, "translation"]) await setSetting(h.db, key, { from: key });
  await h.db.write("seed-conversation", (c) =>
    c.execute("INSERT INTO conversations (conversation_id, name, participants_json, created_at, updated_at) VALUES ('1001:1002', 'Sam', '[]', 1, 1)"),
  );
  return h;
}

beforeEach(() => {
  localStorage.clear();
  for (const key of resetStoredKeys) localStorage.setItem(key, "x");
  localStorage.setItem("app_preferences", JSON.stringify({ colorScheme: "light", amoledMode: false, accentColor: "#22c55e", developerMode: true }));
  localStorage.setItem("i18nextLng", "de-DE");
  localStorage.setItem("tz-user-id", "1001");
});

describe("reset all settings", () => {
  it("clears the settings rows and stored keys and keeps the conversations, the account and the language", async () => {
    const h = await seeded();
    let storesReset = 0;
    await resetAllSettings({
      clearDatabaseSettings: () => clearDatabaseSettings(h.db),
      resetStores: () => storesReset++,
      removeKey: (k) => localStorage.removeItem(k),
    });

    for (const key of cleared) expect(await getSetting(h.db, key)).toBeNull();
    expect(await getSetting(h.db, "translation")).toEqual({ from: "translation" });
    expect(await h.db.select("SELECT conversation_id FROM conversations")).toHaveLength(1);
    expect(storesReset).toBe(1);
    for (const key of resetStoredKeys) expect(localStorage.getItem(key)).toBeNull();
    expect(localStorage.getItem("i18nextLng")).toBe("de-DE");
    expect(localStorage.getItem("tz-user-id")).toBe("1001");

    // The next start reads the defaults: dark with AMOLED, the purple accent, developer mode off.
    const { prefs } = loadPreferences(true);
    expect(prefs).toMatchObject({ colorScheme: "dark", amoledMode: true, accentColor: "#7c3aed", developerMode: false });
  });

  it("touches nothing else when the database refuses", async () => {
    let storesReset = 0;
    await expect(
      resetAllSettings({
        clearDatabaseSettings: () => Promise.reject(new Error("database is closed")),
        resetStores: () => storesReset++,
        removeKey: (k) => localStorage.removeItem(k),
      }),
    ).rejects.toThrow("database is closed");
    expect(storesReset).toBe(0);
    expect(localStorage.getItem("app_preferences")).toContain("light");
  });
});
