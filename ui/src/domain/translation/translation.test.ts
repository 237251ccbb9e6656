import { afterEach, describe, expect, it, vi } from "vitest";
import { batches, providerOf, targetLanguage, TranslationFailure, withTimeout, type HttpCall, type Provider } from "./providers";
import { autoQueue, failureText, serviceFailure, translatableText, translateMessages, type RunDeps, type StoredTranslation } from "./run";

// A provider host that answers every text with "<target>:<text>" and a source language,
// in each provider's own answer shape; the options bend it for the failure cases.
function fakeHost(options: { source?: string; drop?: number; status?: number; error?: string; finish?: string } = {}) {
  const calls: HttpCall[] = [];
  const send = async (call: HttpCall) => {
    calls.push(call);
    if (options.status) return { status: options.status, json: options.error ? { error: { message: options.error } } : {} };
    const body = call.body as Record<string, unknown>;
    const texts: string[] = call.provider === "google"
      ? (body.q as string[])
      : JSON.parse(
          call.provider === "gemini"
            ? ((body.contents as { parts: { text: string }[] }[])[0].parts[0].text)
            : ((body.messages as { role: string; content: string }[]).find((m) => m.role === "user")!.content),
        );
    const kept = texts.slice(0, texts.length - (options.drop ?? 0));
    const source = options.source ?? "es";
    const results = kept.map((t) => ({ translation: ` de:${t} `, sourceLanguage: ` ${source.toUpperCase()} ` }));
    if (call.provider === "google")
      return { status: 200, json: { data: { translations: kept.map((t) => ({ translatedText: `de:${t} &amp; co`, detectedSourceLanguage: source })) } } };
    const text = JSON.stringify({ translations: results });
    if (call.provider === "gemini")
      return {
        status: 200,
        json: { candidates: [{ content: { parts: [{ text: "thinking…", thought: true }, { text }] }, finishReason: options.finish ?? "STOP" }] },
      };
    if (call.provider === "openai")
      return { status: 200, json: { choices: [{ message: { content: text }, finish_reason: options.finish ?? "stop" }] } };
    return { status: 200, json: { content: [{ type: "text", text }], stop_reason: options.finish ?? "end_turn" } };
  };
  return { calls, send };
}

function deps(provider: Provider, send: RunDeps["send"], target = "de") {
  const invalid: Record<string, boolean> = {};
  const stored: StoredTranslation[][] = [];
  const d: RunDeps = {
    provider,
    target,
    keys: { hasKey: () => true, markInvalid: (p, on) => void (invalid[p] = on) },
    send,
    service: async (id) => ` Hallo ${id} `,
    store: async (batch) => void stored.push(batch),
  };
  return { d, invalid, stored };
}

const messages = (lengths: number[]) => lengths.map((n, i) => ({ messageId: `m${i}`, text: "x".repeat(n) }));

describe("batches", () => {
  it.each<[Provider, number[], number[]]>([
    ["gemini", Array(16).fill(100), [15, 1]],
    ["openai", Array(16).fill(100), [15, 1]],
    ["claude", Array(16).fill(100), [15, 1]],
    ["google", Array(16).fill(100), [16]],
    ["openai", [100, 3001, 100], [1, 1, 1]],
    ["openai", [1500, 1500, 1], [2, 1]],
    ["google", [4000, 1001], [1, 1]],
    ["google", Array(101).fill(1), [100, 1]],
    ["default", [5, 5, 5], [1, 1, 1]],
  ])("%s with %j characters: %j", (provider, lengths, sizes) => {
    expect(batches(messages(lengths), provider, (m) => m.text.length).map((b) => b.length)).toEqual(sizes);
  });

  it("sends 16 messages of 100 characters in two requests to a language model and one to the cloud", async () => {
    for (const [provider, requests] of [
      ["gemini", 2],
      ["openai", 2],
      ["claude", 2],
      ["google", 1],
    ] as const) {
      const host = fakeHost();
      const { d, stored } = deps(provider, host.send);
      const out = await translateMessages(messages(Array(16).fill(100)), d);
      expect(host.calls).toHaveLength(requests);
      expect(stored).toHaveLength(requests);
      expect(out).toHaveLength(16);
    }
  });
});

describe("answers", () => {
  it.each<Provider>(["google", "gemini", "openai", "claude"])("%s: trimmed translations, lower-case languages, entities decoded", async (provider) => {
    const { d, stored } = deps(provider, fakeHost().send);
    const [first] = await translateMessages([{ messageId: "a", text: "hola" }], d);
    expect(first.detectedSourceLang).toBe("es");
    expect(first.translatedText).toBe(provider === "google" ? "de:hola & co" : "de:hola");
    expect(stored).toHaveLength(1);
  });

  it("stores a message detected as de-AT as already in German", async () => {
    const { d } = deps("openai", fakeHost({ source: "de-AT" }).send, "de");
    const [result] = await translateMessages([{ messageId: "a", text: "Servus" }], d);
    expect(result).toEqual({ messageId: "a", sourceText: "Servus", translatedText: null, detectedSourceLang: "de-at" });
  });

  it.each<[Provider, string]>([
    ["google", "Unexpected response from Google Translate"],
    ["gemini", "Unexpected response from Gemini"],
    ["openai", "Unexpected response from ChatGPT"],
    ["claude", "Unexpected response from Claude"],
  ])("%s: one translation short fails the whole batch", async (provider, text) => {
    const { d, stored } = deps(provider, fakeHost({ drop: 1 }).send);
    await expect(translateMessages(messages([10, 10, 10]), d)).rejects.toThrow(text);
    expect(stored).toEqual([]);
  });

  it("names the finish reason when the model stopped early", async () => {
    const { d } = deps("openai", fakeHost({ drop: 1, finish: "length" }).send);
    await expect(translateMessages(messages([10, 10]), d)).rejects.toThrow("ChatGPT stopped early (length)");
    const gemini = deps("gemini", fakeHost({ drop: 1, finish: "MAX_TOKENS" }).send);
    await expect(translateMessages(messages([10, 10]), gemini.d)).rejects.toThrow("Gemini stopped early (MAX_TOKENS)");
  });

  it("reads refusals and blocks", async () => {
    const refusing = async () => ({ status: 200, json: { choices: [{ message: { refusal: "no" }, finish_reason: "stop" }] } });
    await expect(translateMessages(messages([5]), deps("openai", refusing).d)).rejects.toThrow("ChatGPT declined: no");
    const blocked = async () => ({ status: 200, json: { promptFeedback: { blockReason: "SAFETY" } } });
    await expect(translateMessages(messages([5]), deps("gemini", blocked).d)).rejects.toThrow("Gemini blocked the request (SAFETY)");
    const declined = async () => ({ status: 200, json: { stop_reason: "refusal", content: [] } });
    await expect(translateMessages(messages([5]), deps("claude", declined).d)).rejects.toThrow("Claude declined to translate these messages");
  });

  it("marks a rejected key invalid and clears the mark on success", async () => {
    const rejected = deps("openai", fakeHost({ status: 401, error: "Incorrect API key provided" }).send);
    const error = await translateMessages(messages([5]), rejected.d).catch((e: unknown) => e);
    expect(error).toBeInstanceOf(TranslationFailure);
    expect(rejected.invalid.openai).toBe(true);
    expect(failureText("openai", error).key).toBe("auto_translate.translation_failed_check_your_api_key");

    const google400 = deps("google", fakeHost({ status: 400, error: "API key not valid. Please pass a valid API key." }).send);
    await translateMessages(messages([5]), google400.d).catch(() => {});
    expect(google400.invalid.google).toBe(true);

    const other400 = deps("google", fakeHost({ status: 400, error: "Invalid target" }).send);
    await translateMessages(messages([5]), other400.d).catch(() => {});
    expect(other400.invalid.google).toBeUndefined();

    const working = deps("openai", fakeHost().send);
    await translateMessages(messages([5]), working.d);
    expect(working.invalid.openai).toBe(false);
  });

  it("falls back to the status after HTTP when the provider gave no message", async () => {
    const { d } = deps("claude", fakeHost({ status: 500 }).send);
    await expect(translateMessages(messages([5]), d)).rejects.toThrow("HTTP 500");
  });

  it("sends one message at a time to the service and keeps its trimmed text", async () => {
    const { d, stored } = deps("default", async () => {
      throw new Error("never an outside host");
    });
    const out = await translateMessages(messages([5, 5]), d);
    expect(stored).toHaveLength(2);
    expect(out[1]).toEqual({ messageId: "m1", sourceText: "xxxxx", translatedText: "Hallo m1", detectedSourceLang: null });
  });
});

describe("errors, time-out and rules", () => {
  afterEach(() => void vi.useRealTimers());

  it("gives up after 45 seconds", async () => {
    vi.useFakeTimers();
    const pending = withTimeout(new Promise(() => {}));
    const seen = expect(pending).rejects.toThrow("Request timed out after 45 s");
    await vi.advanceTimersByTimeAsync(45_000);
    await seen;
  });

  it.each<[Provider, unknown, string]>([
    ["default", new TranslationFailure("down", 503), "auto_translate.translation_isnt_available_right_now_pick"],
    ["default", new TranslationFailure("bad", 500), "auto_translate.translation_failed_message"],
    ["gemini", new TranslationFailure("denied", 403), "auto_translate.translation_failed_check_your_api_key"],
    ["gemini", new TranslationFailure("slow down", 429), "auto_translate.translation_limit_reached_try_again_later"],
    ["claude", new Error("Request timed out after 45 s"), "auto_translate.translation_failed_message"],
  ])("%s: %s → %s", (provider, error, key) => {
    expect(failureText(provider, error).key).toBe(key);
  });

  it("tells a failure of the service's own translation by its status and the problem's own words", () => {
    const refused = (status: number, problem: Record<string, unknown>) =>
      Object.assign(new Error("Error server failed."), { status, problem });
    const cases: [unknown, string, number | null][] = [
      [refused(503, { code: "unavailable", title: "Service unavailable" }), "Service unavailable", 503],
      [refused(422, { title: "Unprocessable", detail: "Message too long" }), "Message too long", 422],
      [refused(500, {}), "Error server failed.", 500],
      [new Error("offline"), "offline", null],
    ];
    for (const [error, message, status] of cases) {
      const failure = serviceFailure(error);
      expect([failure.message, failure.status]).toEqual([message, status]);
    }
    expect(failureText("default", serviceFailure(refused(500, { title: "Boom" })))).toEqual({
      key: "auto_translate.translation_failed_message",
      message: "Boom",
    });
  });

  it("reads the provider and the target language", () => {
    expect(providerOf("claude")).toBe("claude");
    expect(providerOf("deepl")).toBe("google");
    expect(providerOf(null)).toBe("google");
    expect(targetLanguage("de-AT")).toBe("de");
    expect(targetLanguage("")).toBe("en");
  });

  it("offers received words for translation without the quote they reply to", () => {
    const msg = (body: Record<string, unknown>, extra: Partial<{ type: string; mine: boolean; replyText: string }> = {}) =>
      translatableText({ type: "Text", mine: false, body, ...extra });
    expect(msg({ text: "hola" })).toBe("hola");
    expect(msg({ text: "hola" }, { mine: true })).toBeNull();
    expect(msg({ text: "  " })).toBeNull();
    expect(msg({ text: "> where?\nen la playa" }, { replyText: "where?" })).toBe("en la playa");
    expect(msg({ text: "> something\nsí" })).toBe("sí");
    expect(msg({ text: "> only a quote" })).toBeNull();
    expect(msg({ photoContentReply: "qué guapo" }, { type: "ProfilePhotoReply" })).toBe("qué guapo");
    expect(msg({ albumContentReply: "me gusta" }, { type: "AlbumContentReply" })).toBe("me gusta");
  });

  it("queues untranslated messages newest first, leaving busy and failed ones", () => {
    const m = (id: string, sentAt: number, text = id) => ({ messageId: id, text, sentAt });
    const stored = new Map([
      ["a", { messageId: "a", sourceText: "a", translatedText: "A", detectedSourceLang: "es" }],
      ["b", { messageId: "b", sourceText: "old words", translatedText: "B", detectedSourceLang: "es" }],
    ]);
    const queue = autoQueue([m("a", 1), m("b", 2), m("c", 3), m("d", 4), m("e", 5)], stored, new Set(["d"]), new Set(["e"]));
    expect(queue.map((q) => q.messageId)).toEqual(["c", "b"]);
  });
});
