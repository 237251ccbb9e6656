import { readKey, removeKey, writeKey } from "../../storage/local";
import { autoTranslateChangedEvent } from "./autoTranslate";
import { providerOf, type OutsideProvider, type Provider } from "./providers";

// The chosen provider and each key's "rejected" mark live in the page's storage; the
// keys themselves do not (the native side keeps them).

export const providerKey = "tz-translate-provider";

const keyNames: Record<OutsideProvider, string> = {
  google: "tz-google-translate-api-key",
  gemini: "tz-gemini-api-key",
  openai: "tz-openai-api-key",
  claude: "tz-anthropic-api-key",
};

export const invalidMarkKey = (provider: OutsideProvider) => `${keyNames[provider]}-invalid`;

export const chosenProvider = (): Provider => providerOf(readKey(providerKey));

export const announce = () => window.dispatchEvent(new Event(autoTranslateChangedEvent));

export function chooseProvider(provider: Provider) {
  writeKey(providerKey, provider);
  announce();
}

export const isMarkedInvalid = (provider: OutsideProvider) => readKey(invalidMarkKey(provider)) === "true";

export function markInvalid(provider: OutsideProvider, invalid: boolean) {
  if (isMarkedInvalid(provider) === invalid) return;
  if (invalid) writeKey(invalidMarkKey(provider), "true");
  else removeKey(invalidMarkKey(provider));
  announce();
}

// Translation can run: the service needs no key; an outside provider needs a saved key
// that it has not rejected.
export const translationAvailable = (provider: Provider, keySaved: boolean) =>
  provider === "default" || (keySaved && !isMarkedInvalid(provider));
