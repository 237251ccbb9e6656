import { createInstance, type TFunction } from "i18next";
import { beforeAll, describe, expect, it } from "vitest";
import { englishCatalogue } from "../../../i18n/english";
import type { ThreadMessage } from "../../../domain/chat/messages";
import { formatDateTime } from "../../../lib/dateFormat";
import { rowTexts } from "./ThreadRow";

let t: TFunction;
beforeAll(async () => {
  const i18n = createInstance();
  await i18n.init({ lng: "en-US", resources: { "en-US": { translation: englishCatalogue } }, interpolation: { escapeValue: false } });
  t = i18n.t;
});

const sentAt = Date.UTC(2026, 4, 2, 14, 5);
const message = (type: string, body: Record<string, unknown> | null): ThreadMessage => ({
  id: "m1",
  conversationId: "1001:1002",
  senderId: "1002",
  sentAt,
  editedAt: null,
  unsent: false,
  type,
  body,
  reactions: [],
  replyTo: null,
});

describe("a message's accessible name", () => {
  // Messages that said only their sender read alike to a screen reader.
  it.each([
    ["a text by its words", "Sam", message("Text", { text: "See you at the lake?" }), "Message from Sam: See you at the lake?"],
    ["a picture by its kind", "Sam", message("Image", { url: "x" }), "Message from Sam: Sent an image"],
    ["one of the user's own as theirs", null, message("Text", { text: "On my way" }), "Message from you: On my way"],
  ])("names %s, with its sender and time", (_, name, m, start) => {
    const time = formatDateTime(sentAt, "en-US", { hour: "2-digit", minute: "2-digit" });
    expect(rowTexts(t).messageLabel(name, m, "en-US")).toBe(`${start}, ${time}. Press R to reply.`);
  });
});
