import { invoke } from "../../bridge/shell";
import { asAppError } from "../../bridge/errors";
import { TranslationFailure, type OutsideProvider, type Transport } from "./providers";

// The outside providers through the native side, which holds their keys: the page sends
// a request body and reads the answer, and never sees a key.

export interface KeyState {
  saved: boolean;
  // False when the keys last only until the app ends (no credential store).
  persistent: boolean;
}

function failure(error: unknown): TranslationFailure {
  const app = asAppError(error);
  const detail = app?.message as Record<string, unknown> | string | undefined;
  const status = typeof detail === "object" && typeof detail.status === "number" ? detail.status : null;
  return new TranslationFailure(app?.prettyMessage ?? (error instanceof Error ? error.message : String(error)), status);
}

export const nativeTransport: Transport = async (call) => {
  try {
    const answer = await invoke("translation_send", { provider: call.provider, body: call.body, ...(call.trial ? { key: call.trial } : {}) });
    return { status: answer.status, json: answer.body };
  } catch (error) {
    throw failure(error);
  }
};

export const keyStatus = (provider: OutsideProvider): Promise<KeyState> => invoke("translation_key_status", { provider });

export const saveKey = (provider: OutsideProvider, key: string): Promise<KeyState> =>
  invoke("translation_key_set", { provider, key }).catch((e: unknown) => {
    throw failure(e);
  });

export const removeKey = (provider: OutsideProvider): Promise<KeyState> => invoke("translation_key_clear", { provider });
