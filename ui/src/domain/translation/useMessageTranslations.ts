import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { profileDb, saveTranslations, translations as storedTranslations, type ProfileDb } from "../../db";
import { showToast } from "../../kit";
import { autoTranslateChangedEvent, isEnabled, noAutoTranslate, toggled, type AutoTranslateMaps } from "./autoTranslate";
import { loadAutoTranslate, toggleAutoTranslate, type SendSwitch } from "./autoTranslateSync";
import { keyStatus, nativeTransport } from "./native";
import { targetLanguage, type Provider } from "./providers";
import { autoQueue, failureText, serviceFailure, translatableText, translateMessages, type SourceMessage, type StoredTranslation } from "./run";
import { chosenProvider, markInvalid, translationAvailable } from "./settings";

// What the thread needs of a message to translate it.
export interface TranslatableMessage {
  id: string;
  type: string;
  senderId: string;
  sentAt: number;
  body: Record<string, unknown> | null;
  unsent?: boolean;
  replyTo?: { body?: Record<string, unknown> | null } | null;
}

export interface MessageTranslation {
  busy: boolean;
  // None when the message is already in the target language.
  text: string | null;
}

function sourceOf(m: TranslatableMessage, me: string): string | null {
  const reply = m.replyTo?.body?.text;
  return m.unsent ? null : translatableText({ type: m.type, body: m.body, mine: m.senderId === me, replyText: typeof reply === "string" ? reply : null });
}

function useSettingsVersion(): number {
  const [version, setVersion] = useState(0);
  useEffect(() => {
    const bump = () => setVersion((v) => v + 1);
    window.addEventListener(autoTranslateChangedEvent, bump);
    return () => window.removeEventListener(autoTranslateChangedEvent, bump);
  }, []);
  return version;
}

// The translations of one conversation's received messages in the UI language: the
// stored ones, "Translate" on demand, and automatic translation where it is switched on.
export function useMessageTranslations(
  conversationId: string,
  me: string,
  messages: readonly TranslatableMessage[],
  // The service's own translation of one message.
  service: (messageId: string, target: string) => Promise<string>,
  // The conversation's switch to the service.
  sendSwitch: SendSwitch,
  dbOf: () => ProfileDb = profileDb,
) {
  const { t, i18n } = useTranslation();
  const target = targetLanguage(i18n.language);
  const version = useSettingsVersion();
  // Read on every render: a change elsewhere bumps `version`, which renders again.
  const provider: Provider = chosenProvider();
  const [savedKeys, setSavedKeys] = useState<Partial<Record<Provider, boolean>>>({});
  const keySaved = provider === "default" ? true : (savedKeys[provider] ?? null);
  const [stored, setStored] = useState<ReadonlyMap<string, StoredTranslation>>(new Map());
  // Which conversation, language and settings the stored translations were loaded for.
  const [loadedFor, setLoadedFor] = useState<string | null>(null);
  const loadKey = `${conversationId}|${target}|${version}`;
  const loaded = loadedFor === loadKey;
  const [busy, setBusy] = useState<ReadonlySet<string>>(new Set());
  const failed = useRef(new Set<string>());
  const failureShown = useRef(false);
  const [maps, setMaps] = useState<AutoTranslateMaps>(noAutoTranslate);

  useEffect(() => {
    if (provider === "default") return;
    let live = true;
    const known = (saved: boolean) => live && setSavedKeys((k) => ({ ...k, [provider]: saved }));
    keyStatus(provider).then(
      (s) => known(s.saved),
      () => known(false),
    );
    return () => {
      live = false;
    };
  }, [provider, version]);

  // A change of settings, language or conversation lets failed messages try again.
  useEffect(() => {
    failed.current = new Set();
    failureShown.current = false;
  }, [provider, version, target, conversationId]);

  useEffect(() => {
    let live = true;
    const db = dbOf();
    Promise.all([storedTranslations(db, conversationId, target).catch(() => []), loadAutoTranslate(db)]).then(([rows, savedMaps]) => {
      if (!live) return;
      setStored(new Map(rows.map((r) => [r.messageId, r])));
      setMaps(savedMaps);
      setLoadedFor(loadKey);
    });
    return () => {
      live = false;
    };
  }, [conversationId, target, loadKey, dbOf]);

  const available = keySaved !== null && translationAvailable(provider, keySaved);

  const run = useCallback(
    async (list: SourceMessage[], onDemand: boolean) => {
      if (list.length === 0) return;
      const ids = list.map((m) => m.messageId);
      setBusy((b) => new Set([...b, ...ids]));
      try {
        const out = await translateMessages(list, {
          provider,
          target,
          keys: { hasKey: () => keySaved === true, markInvalid },
          send: nativeTransport,
          service: (id, lang) =>
            service(id, lang).catch((e: unknown) => {
              throw serviceFailure(e);
            }),
          store: async (batch) => {
            await saveTranslations(
              dbOf(),
              batch.map((s) => ({ ...s, targetLang: target, conversationId })),
            ).catch((e: unknown) => console.warn("[translation] not stored", e));
            setStored((prev) => new Map([...prev, ...batch.map((s) => [s.messageId, s] as const)]));
          },
        });
        if (onDemand && out.length === 1 && out[0].translatedText === null) showToast(t("auto_translate.this_message_is_already_in_your"), "info");
      } catch (error) {
        for (const id of ids) failed.current.add(id);
        if (onDemand || !failureShown.current) {
          failureShown.current = true;
          const { key, message } = failureText(provider, error);
          showToast(t(key, { message }), "error");
        }
      } finally {
        setBusy((b) => new Set([...b].filter((id) => !ids.includes(id))));
      }
    },
    [provider, target, keySaved, conversationId, service, dbOf, t],
  );

  const autoOn = isEnabled(maps, conversationId);
  // Gathered only while automatic translation can run: a long thread is walked on every
  // message that comes in.
  const gathers = autoOn && available;
  const candidates = useMemo(
    () =>
      gathers
        ? messages.flatMap((m) => {
            const text = sourceOf(m, me);
            return text ? [{ messageId: m.id, text, sentAt: m.sentAt }] : [];
          })
        : [],
    [gathers, messages, me],
  );

  useEffect(() => {
    if (!autoOn || !available || !loaded) return;
    const queue = autoQueue(candidates, stored, busy, failed.current);
    if (queue.length > 0) void run(queue, false);
  }, [autoOn, available, loaded, candidates, stored, busy, run]);

  // Shown at once; the service hears of it once the profile database has it.
  const toggleAuto = useCallback(() => {
    setMaps((m) => toggled(m, conversationId));
    toggleAutoTranslate(dbOf(), conversationId, sendSwitch).then(
      ({ maps: stored }) => setMaps(stored),
      (e: unknown) => {
        console.warn("[translation] switch not stored", e);
        setMaps((m) => toggled(m, conversationId));
      },
    );
  }, [conversationId, sendSwitch, dbOf]);

  const translationOf = (m: TranslatableMessage): MessageTranslation | null => {
    if (busy.has(m.id)) return { busy: true, text: null };
    const s = stored.get(m.id);
    const text = sourceOf(m, me);
    if (!s || s.sourceText !== text) return null;
    return { busy: false, text: s.translatedText };
  };

  const canTranslate = (m: TranslatableMessage) => available && sourceOf(m, me) !== null && translationOf(m) === null;

  const translate = (m: TranslatableMessage) => {
    const text = sourceOf(m, me);
    if (text) void run([{ messageId: m.id, text }], true);
  };

  return { available, autoOn, toggleAuto, translationOf, canTranslate, translate };
}
