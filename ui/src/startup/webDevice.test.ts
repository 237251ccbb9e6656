import { describe, expect, it } from "vitest";
import { WEB_DEVICE_KEY, acceptLanguage, parseWebDevice, webDevice, type DeviceSurroundings } from "./webDevice";

function memoryStorage(initial: Record<string, string> = {}, refuse = false): Storage {
  const items = new Map(Object.entries(initial));
  return {
    get length() {
      return items.size;
    },
    key: (i: number) => [...items.keys()][i] ?? null,
    getItem: (k: string) => {
      if (refuse) throw new Error("storage refused");
      return items.get(k) ?? null;
    },
    setItem: (k: string, v: string) => {
      if (refuse) throw new Error("storage refused");
      items.set(k, v);
    },
    removeItem: (k: string) => void items.delete(k),
    clear: () => items.clear(),
  };
}

const around: DeviceSurroundings = {
  timezone: "Europe/Berlin",
  locale: "de-DE",
  languages: ["de-DE", "de", "en-US"],
  randomBytes: (n) => Uint8Array.from({ length: n }, (_, i) => i * 17 + 10),
  uuid: () => "0b7e6c1a-3f5d-4c2b-9a8e-1d2c3b4a5f60",
};
const made = {
  deviceId: "0a1b2c3d4e5f7081",
  advertisingId: "0b7e6c1a-3f5d-4c2b-9a8e-1d2c3b4a5f60",
  timezone: "Europe/Berlin",
  locale: "de-DE",
  acceptLanguage: "de-DE,de;q=0.9,en-US;q=0.8",
};
const kept = { ...made, deviceId: "ffffffffffffffff", timezone: "Asia/Tokyo" };

describe("the page's own device record", () => {
  it.each([
    ["absent: made and stored", {}, made, made],
    ["stored: kept as it is", { [WEB_DEVICE_KEY]: JSON.stringify(kept) }, kept, kept],
    ["not JSON: replaced", { [WEB_DEVICE_KEY]: "{device" }, made, made],
    ["a device id that is not 16 hexadecimal digits: replaced", { [WEB_DEVICE_KEY]: JSON.stringify({ ...kept, deviceId: "1234" }) }, made, made],
    ["an advertising id that is no UUID: replaced", { [WEB_DEVICE_KEY]: JSON.stringify({ ...kept, advertisingId: "ad" }) }, made, made],
    ["a field missing: replaced", { [WEB_DEVICE_KEY]: JSON.stringify({ deviceId: kept.deviceId }) }, made, made],
  ])("%s", (_, initial, answer, stored) => {
    const storage = memoryStorage(initial);
    expect(webDevice(around, () => storage)).toEqual(answer);
    expect(parseWebDevice(storage.getItem(WEB_DEVICE_KEY))).toEqual(stored);
  });

  it("still answers a record when storage refuses, without failing", () => {
    expect(webDevice(around, () => memoryStorage({}, true))).toEqual(made);
  });

  it.each([
    [["en-US"], "en-US"],
    [["fr-FR", "fr", "fr-FR", ""], "fr-FR,fr;q=0.9"],
    [Array.from({ length: 12 }, (_, i) => `x${i}`), expect.stringMatching(/^x0,x1;q=0\.9,.*x9;q=0\.1,x10;q=0\.1,x11;q=0\.1$/)],
  ])("asks for %j as %s", (languages, header) => {
    expect(acceptLanguage(languages)).toEqual(header);
  });
});
