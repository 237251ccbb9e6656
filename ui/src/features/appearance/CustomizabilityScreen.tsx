import { Check, Monitor, Moon, Sun, Sparkles } from "lucide-react";
import { useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { useNavigate } from "react-router";
import { RadioGroup as RadioPrimitive } from "radix-ui";
import { Card, Input, RadioGroup, Screen, Stack, Switch } from "../../kit";
import { accentPresets } from "../../prefs/accents";
import { hasFinePointer, usePreferences } from "../../prefs/PreferencesProvider";
import { readKey, writeKey } from "../../storage/local";
import {
  customAccent,
  navLabelsKey,
  navLabelsShown,
  navStyleKey,
  navStyleOf,
  schemeTiles,
  storedNavStyle,
  tileChoice,
  tileSelected,
  type NavStyle,
  type SchemeTile,
} from "./rules";
import { useHighlight } from "../../kit/useHighlight";
import "../../kit/settingsLinks.css";
import "../../domain/appearance/appearance.css";

const tileIcons: Record<SchemeTile, ReactNode> = {
  system: <Monitor size={22} />,
  light: <Sun size={22} />,
  dark: <Moon size={22} />,
  amoled: <Sparkles size={22} />,
};

const tileLabels = {
  system: "customizability.schemes.system",
  light: "customizability.schemes.light",
  dark: "customizability.schemes.dark",
  amoled: "customizability.schemes.amoled",
} as const;

function Section({ title, children }: { title: string; children: ReactNode }) {
  return (
    <section className="settings-group">
      <h2 className="settings-group-title">{title}</h2>
      <Card padding="md">
        <Stack gap={2}>{children}</Stack>
      </Card>
    </section>
  );
}

// "/settings/customizability": colours, browsing, navigation, chat and visual effects.
export default function CustomizabilityScreen() {
  const { t } = useTranslation();
  const navigate = useNavigate();
  const prefs = usePreferences();
  const fine = hasFinePointer();
  const [navStyle, setNavStyle] = useState<NavStyle>(() => navStyleOf(readKey(navStyleKey), fine));
  const [navLabels, setNavLabels] = useState(() => navLabelsShown(readKey(navLabelsKey), fine));
  const [customText, setCustomText] = useState("");
  useHighlight();

  const preset = accentPresets.find((p) => p.color === prefs.accentColor);
  const set = (partial: Parameters<typeof prefs.setPreferences>[0]) =>
    void prefs.setPreferences(partial).catch((e: unknown) => console.warn("[appearance] not saved", e));
  const navChanged = () => window.dispatchEvent(new Event("tz-nav-style-changed"));
  const reloadFlag = (key: string, on: boolean) => {
    writeKey(key, on ? "true" : "false");
    window.location.reload();
  };

  return (
    <Screen title={t("settings_search.customizability")} data-screen="/settings/customizability" onBack={() => void navigate("/settings")}>
      <Stack gap={3}>
        <Section title={t("customizability.colours")}>
          <div id="cust-color-scheme" className="setting-anchor">
            <span className="k-label" id="cust-color-scheme-label">
              {t("customizability.color_scheme")}
            </span>
            {/* The radio group pattern: one tab stop, the arrow keys move the choice. */}
            <RadioPrimitive.Root
              className="scheme-tiles"
              aria-labelledby="cust-color-scheme-label"
              value={schemeTiles.find((tile) => tileSelected(tile, prefs)) ?? ""}
              onValueChange={(tile) => set(tileChoice(tile as SchemeTile, prefs))}
            >
              {schemeTiles.map((tile) => {
                const selected = tileSelected(tile, prefs);
                return (
                  <RadioPrimitive.Item key={tile} id={tile === "amoled" ? "cust-amoled" : undefined} value={tile} className="scheme-tile" data-tile={tile}>
                    <span className="scheme-tile-preview" aria-hidden="true">
                      {tileIcons[tile]}
                    </span>
                    <span>{t(tileLabels[tile])}</span>
                    {selected && <Check size={16} className="scheme-tile-check" aria-hidden="true" />}
                  </RadioPrimitive.Item>
                );
              })}
            </RadioPrimitive.Root>
          </div>
          <div id="cust-accent-color" className="setting-anchor">
            <span className="k-label" id="cust-accent-label">
              {t("customizability.accent_color")} · {preset ? preset.name : t("customizability.custom")}
            </span>
            <RadioPrimitive.Root
              className="accent-swatches"
              aria-labelledby="cust-accent-label"
              value={prefs.accentColor}
              onValueChange={(color) => {
                const p = accentPresets.find((q) => q.color === color);
                if (p) set({ accentColor: p.color, accentContrast: p.contrast });
              }}
            >
              {accentPresets.map((p) => (
                <RadioPrimitive.Item
                  key={p.color}
                  value={p.color}
                  aria-label={p.name}
                  className="accent-swatch"
                  style={{ background: p.color, color: p.contrast }}
                >
                  {prefs.accentColor === p.color && <Check size={16} aria-hidden="true" />}
                </RadioPrimitive.Item>
              ))}
            </RadioPrimitive.Root>
            <form
              className="accent-custom"
              onSubmit={(e) => {
                e.preventDefault();
                const accent = customAccent(customText);
                if (accent) set({ accentColor: accent.color, accentContrast: accent.contrast });
              }}
            >
              <input
                type="color"
                aria-label={t("customizability.custom")}
                value={prefs.accentColor}
                onChange={(e) => {
                  const accent = customAccent(e.target.value);
                  if (accent) set({ accentColor: accent.color, accentContrast: accent.contrast });
                }}
              />
              <Input
                aria-label={t("customizability.custom_hex")}
                placeholder="#7c3aed"
                value={customText}
                onChange={(e) => setCustomText(e.target.value)}
              />
            </form>
          </div>
        </Section>

        <Section title={t("customizability.browse")}>
          {!fine && (
            <div id="cust-browse-grid" className="setting-anchor">
          <RadioGroup
              label={t("settings_search.browse_grid")}
              value={prefs.mobileGridColumns}
              onValueChange={(v) => set({ mobileGridColumns: v as "2" | "3" | "4" })}
              options={["2", "3", "4"].map((v) => ({ value: v, label: v }))}
            />
          </div>
          )}
          <Switch
            id="cust-grid-tap-status"
            label={t("settings_search.grid_tap_status")}
            checked={prefs.showGridTapStatus}
            onCheckedChange={(on) => set({ showGridTapStatus: on })}
          />
          <Switch
            id="cust-last-online"
            label={t("settings_search.last_online")}
            checked={prefs.showLastOnline}
            onCheckedChange={(on) => set({ showLastOnline: on })}
          />
        </Section>

        <Section title={t("customizability.navigation")}>
          <div id="cust-nav-floating" className="setting-anchor">
          <RadioGroup
            label={t("settings_search.nav_floating")}
            value={navStyle}
            onValueChange={(v) => {
              const style = v as NavStyle;
              writeKey(navStyleKey, storedNavStyle(style));
              setNavStyle(style);
              navChanged();
            }}
            options={[
              { value: "solid", label: t("customizability.nav_solid") },
              { value: "floating", label: t("customizability.nav_floating") },
              { value: "fade", label: t("customizability.nav_fade") },
            ]}
          />
        </div>
          <Switch
            id="cust-nav-show-labels"
            label={t("settings_search.nav_show_labels")}
            checked={navLabels}
            onCheckedChange={(on) => {
              writeKey(navLabelsKey, on ? "true" : "false");
              setNavLabels(on);
              navChanged();
            }}
          />
          <Switch
            id="cust-show-right-now"
            label={t("settings_search.show_right_now")}
            checked={readKey("tz-show-right-now") !== "false"}
            onCheckedChange={(on) => reloadFlag("tz-show-right-now", on)}
          />
          <Switch
            id="cust-show-interest"
            label={t("settings_search.show_interest")}
            checked={readKey("tz-show-interest") !== "false"}
            onCheckedChange={(on) => reloadFlag("tz-show-interest", on)}
          />
        </Section>

        <Section title={t("customizability.chat")}>
          <Switch
            id="cust-drawer-layout"
            label={t("settings_search.drawer_layout")}
            checked={prefs.splitDrawerCategories}
            onCheckedChange={(on) => set({ splitDrawerCategories: on })}
          />
          <Switch
            id="cust-compact-composer"
            label={t("settings_search.compact_composer")}
            checked={prefs.compactComposer}
            onCheckedChange={(on) => set({ compactComposer: on })}
          />
        </Section>

        <Section title={t("customizability.visual_effects")}>
          <div id="cust-reveal-effect" className="setting-anchor">
          <RadioGroup
            label={t("settings_search.reveal_effect")}
            value={prefs.revealEffectEnabled ? prefs.revealEffectStrength : "off"}
            onValueChange={(v) =>
              set(v === "off" ? { revealEffectEnabled: false } : { revealEffectEnabled: true, revealEffectStrength: v as "subtle" | "pronounced" })
            }
            options={[
              { value: "off", label: t("customizability.reveal_off") },
              { value: "subtle", label: t("customizability.reveal_subtle") },
              { value: "pronounced", label: t("customizability.reveal_pronounced") },
            ]}
          />
        </div>
        </Section>
      </Stack>
    </Screen>
  );
}
