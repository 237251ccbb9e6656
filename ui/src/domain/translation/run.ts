import {
  alreadyInLanguage,
  batches,
  TranslationFailure,
  translateOutside,
  withTimeout,
  type OutsideProvider,
  type Provider,
  type Translated,
  type Transport,
} from "./providers";

// Translating messages of one conversation: batches by the provider's limits, each stored
// and shown before the next is sent; a rejected key is marked and a working one cleared.

export interface SourceMessage {
  messageId: string;
  text: string;
}

export interface StoredTranslation {
  messageId: string;
  sourceText: string;
  // None when the message is already in the target language.
  translatedText: string | null;
  detectedSourceLang: string | null;
}

export interface KeyMarks {
  // Whether a key is saved; the key itself stays on the native side.
  hasKey(provider: OutsideProvider): boolean;
  markInvalid(provider: OutsideProvider, invalid: boolean): void;
}

export interface RunDeps {
  provider: Provider;
  target: string;
  keys: KeyMarks;
  send: Transport;
  // The service's own endpoint, one message at a time.
  service(messageId: string, target: string): Promise<string>;
  store(batch: StoredTranslation[]): Promise<void>;
}

export function toStored(m: SourceMessage, result: Translated, target: string): StoredTranslation {
  return {
    messageId: m.messageId,
    sourceText: m.text,
    translatedText: alreadyInLanguage(m.text, result, target) ? null : result.translation,
    detectedSourceLang: result.sourceLanguage,
  };
}

async function translateBatch(batch: SourceMessage[], deps: RunDeps): Promise<Translated[]> {
  const { provider, target } = deps;
  if (provider === "default") return [{ translation: (await withTimeout(deps.service(batch[0].messageId, target))).trim(), sourceLanguage: null }];
  if (!deps.keys.hasKey(provider)) throw new TranslationFailure("API key missing", 401);
  try {
    const results = await withTimeout(translateOutside(provider, batch.map((m) => m.text), target, deps.send));
    deps.keys.markInvalid(provider, false);
    return results;
  } catch (error) {
    if (error instanceof TranslationFailure && error.keyProblem) deps.keys.markInvalid(provider, true);
    throw error;
  }
}

// Every batch in turn; the first failure ends the run with the batches before it kept.
export async function translateMessages(messages: readonly SourceMessage[], deps: RunDeps): Promise<StoredTranslation[]> {
  const out: StoredTranslation[] = [];
  for (const batch of batches(messages, deps.provider, (m) => m.text.length)) {
    const results = await translateBatch(batch, deps);
    const stored = batch.map((m, i) => toStored(m, results[i], deps.target));
    await deps.store(stored);
    out.push(...stored);
  }
  return out;
}

// The text a received message offers for translation, without a leading quote of the
// message it replies to; null when nothing is left.
export function translatableText(m: { type: string; body: Record<string, unknown> | null; mine: boolean; replyText?: string | null }): string | null {
  if (m.mine || !m.body) return null;
  const pick = (v: unknown) => (typeof v === "string" && v.trim() !== "" ? v : null);
  let text =
    pick(m.body.text) ??
    (m.type === "ProfilePhotoReply" ? pick(m.body.photoContentReply) : null) ??
    (m.type === "AlbumContentReply" ? pick(m.body.albumContentReply) : null);
  if (!text) return null;
  const quote = m.replyText ? `> ${m.replyText}\n` : null;
  if (quote && text.startsWith(quote)) text = text.slice(quote.length);
  else if (text.startsWith("> ")) {
    const end = text.indexOf("\n");
    text = end < 0 ? "" : text.slice(end + 1);
  }
  return text.trim() === "" ? null : text;
}

// Newest first: the messages the user is looking at are translated before older ones.
export function autoQueue<T extends SourceMessage & { sentAt: number }>(
  candidates: readonly T[],
  stored: ReadonlyMap<string, StoredTranslation>,
  busy: ReadonlySet<string>,
  failed: ReadonlySet<string>,
): T[] {
  return candidates
    .filter((m) => stored.get(m.messageId)?.sourceText !== m.text && !busy.has(m.messageId) && !failed.has(m.messageId))
    .sort((a, b) => b.sentAt - a.sentAt);
}

// A failure of the service's own endpoint in the providers' terms: its status, and the
// problem's own detail (else title) rather than the call's general failure text.
export function serviceFailure(error: unknown): TranslationFailure {
  const e = (typeof error === "object" && error !== null ? error : {}) as { status?: unknown; problem?: unknown };
  const status = typeof e.status === "number" ? e.status : null;
  const problem = (typeof e.problem === "object" && e.problem !== null ? e.problem : {}) as { detail?: unknown; title?: unknown };
  const said = [problem.detail, problem.title].find((v): v is string => typeof v === "string" && v.trim() !== "");
  return new TranslationFailure(said ?? (error instanceof Error ? error.message : String(error)), status);
}

// The error a failed translation shows, as a catalogue key and its values.
export function failureText(provider: Provider, error: unknown): { key: string; message: string } {
  const failure = error instanceof TranslationFailure ? error : null;
  const message = error instanceof Error ? error.message : String(error);
  if (provider === "default")
    return failure?.status === 503
      ? { key: "auto_translate.translation_isnt_available_right_now_pick", message }
      : { key: "auto_translate.translation_failed_message", message };
  if (failure?.keyProblem) return { key: "auto_translate.translation_failed_check_your_api_key", message };
  if (failure?.status === 429) return { key: "auto_translate.translation_limit_reached_try_again_later", message };
  return { key: "auto_translate.translation_failed_message", message };
}
