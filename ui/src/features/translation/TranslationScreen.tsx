import { useCallback, useEffect, useMemo, useState } from "react";
import { useTranslation } from "react-i18next";
import { useNavigate } from "react-router";
import { Badge, Button, KitProvider, RadioGroup, Row, Screen, SettingsRow, SettingsSection, Skeleton, Stack, TextField, showToast } from "../../kit";
import { keyStatus, nativeTransport, removeKey, saveKey, type KeyState } from "../../domain/translation/native";
import { providerLabels, providers, targetLanguage, translateOutside, TranslationFailure, type OutsideProvider, type Provider } from "../../domain/translation/providers";
import { chooseProvider, chosenProvider, isMarkedInvalid, markInvalid } from "../../domain/translation/settings";
import "../../kit/settingsLinks.css";

const guides: Record<OutsideProvider, string> = {
  google: "auto_translate.guide_google",
  gemini: "auto_translate.guide_gemini",
  openai: "auto_translate.guide_openai",
  claude: "auto_translate.guide_claude",
};

const asFailure = (e: unknown) => (e instanceof TranslationFailure ? e : new TranslationFailure(e instanceof Error ? e.message : String(e)));

// "/settings/translation": which provider translates messages, and its API key. A key is
// handed to the native side and never read back: the field only ever writes.
export default function TranslationScreen() {
  const { t, i18n } = useTranslation();
  const navigate = useNavigate();
  const [provider, setProvider] = useState<Provider>(chosenProvider);
  const outside = provider === "default" ? null : provider;

  return (
    <Screen title={t("settings_search.translation")} data-screen="/settings/translation" onBack={() => void navigate("/settings")}>
      <SettingsSection title={t("auto_translate.provider")}>
        <SettingsRow id="translation-provider">
          <RadioGroup
            label={t("auto_translate.provider")}
            hideLabel
            value={provider}
            onValueChange={(v) => {
              const next = v as Provider;
              chooseProvider(next);
              setProvider(next);
            }}
            options={providers.map((p) => ({
              value: p,
              label: providerLabels[p],
              description: p === "default" ? t("auto_translate.fast_literal_translation_limits_apply") : undefined,
            }))}
          />
        </SettingsRow>
      </SettingsSection>
      {outside && <KeySection key={outside} provider={outside} target={targetLanguage(i18n.language)} />}
    </Screen>
  );
}

function KeySection({ provider, target }: { provider: OutsideProvider; target: string }) {
  const { t } = useTranslation();
  const [state, setState] = useState<KeyState | null>(null);
  const [loadFailed, setLoadFailed] = useState(false);
  const [invalid, setInvalid] = useState(() => isMarkedInvalid(provider));
  const [draft, setDraft] = useState("");
  const [busy, setBusy] = useState<"test" | "save" | null>(null);
  const [result, setResult] = useState<{ tone: "success" | "danger"; text: string } | null>(null);

  const fetchState = useCallback(() => keyStatus(provider).then(setState, () => setLoadFailed(true)), [provider]);
  useEffect(() => {
    void fetchState();
  }, [fetchState]);
  const retry = () => {
    setLoadFailed(false);
    void fetchState();
  };

  const setMark = (on: boolean) => {
    markInvalid(provider, on);
    setInvalid(on);
  };

  // One short translation with the given key (or the saved one).
  const probe = (trial: string | null) =>
    translateOutside(provider, [t("auto_translate.hello_how_are_you")], target, (call) =>
      trial === null ? nativeTransport(call) : nativeTransport({ ...call, trial }),
    );

  const test = async () => {
    setBusy("test");
    setResult(null);
    try {
      const [r] = await probe(draft.trim() === "" ? null : draft.trim());
      setResult({ tone: "success", text: t("auto_translate.test_success", { translation: r.translation }) });
    } catch (e) {
      setResult({ tone: "danger", text: asFailure(e).message });
    } finally {
      setBusy(null);
    }
  };

  const save = async () => {
    setBusy("save");
    setResult(null);
    try {
      const key = draft.trim();
      if (key === "") {
        setState(await removeKey(provider));
        setMark(false);
        showToast(t("auto_translate.api_key_removed"), "success");
        return;
      }
      setState(await saveKey(provider, key));
      setDraft("");
      try {
        await probe(null);
        setMark(false);
        showToast(t("auto_translate.api_key_saved"), "success");
      } catch (e) {
        const failure = asFailure(e);
        setMark(failure.keyProblem);
        showToast(
          t(failure.keyProblem ? "auto_translate.key_saved_invalid" : "auto_translate.key_saved_unverified", { message: failure.message }),
          failure.keyProblem ? "error" : "info",
        );
      }
    } catch (e) {
      showToast(t("auto_translate.translation_failed_message", { message: asFailure(e).message }), "error");
    } finally {
      setBusy(null);
    }
  };

  const badge = useMemo(() => {
    if (!state) return null;
    if (!state.saved) return <Badge tone="neutral">{t("auto_translate.key_missing")}</Badge>;
    if (invalid) return <Badge tone="danger">{t("auto_translate.key_invalid")}</Badge>;
    return <Badge tone="success">{t("auto_translate.key_valid")}</Badge>;
  }, [state, invalid, t]);

  return (
    <SettingsSection title={t("auto_translate.api_key_of", { provider: providerLabels[provider] })}>
      <SettingsRow id="translation-key">
        <Stack gap={3}>
          {loadFailed ? (
            <Row gap={2} align="center">
              <span>{t("auto_translate.key_state_failed")}</span>
              <Button size="sm" onClick={retry}>
                {t("common.retry")}
              </Button>
            </Row>
          ) : state ? (
            <div data-testid="translation-key-state">{badge}</div>
          ) : (
            <Skeleton width={120} height={20} />
          )}
          {state?.saved && invalid && <p role="alert">{t("auto_translate.this_key_doesnt_work_translate_options")}</p>}
          {state && !state.persistent && <p className="k-field-hint">{t("auto_translate.key_kept_for_this_run")}</p>}
          <KitProvider texts={{ showPassword: t("auto_translate.show_key"), hidePassword: t("auto_translate.hide_key") }}>
            <TextField
              label={t("auto_translate.paste_your_api_key")}
              type="password"
              autoComplete="off"
              spellCheck={false}
              value={draft}
              onChange={(e) => setDraft(e.target.value)}
              hint={t(guides[provider])}
            />
          </KitProvider>
          <Row gap={2}>
            <Button onClick={() => void test()} loading={busy === "test"} disabled={busy !== null || (draft.trim() === "" && !state?.saved)}>
              {t("auto_translate.test_key")}
            </Button>
            <Button variant="primary" onClick={() => void save()} loading={busy === "save"} disabled={busy !== null || (draft.trim() === "" && !state?.saved)}>
              {t("auto_translate.save")}
            </Button>
          </Row>
          {result && (
            <p role="status" data-tone={result.tone}>
              {result.text}
            </p>
          )}
        </Stack>
      </SettingsRow>
    </SettingsSection>
  );
}
