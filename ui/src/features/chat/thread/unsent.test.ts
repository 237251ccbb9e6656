import { describe, expect, it } from "vitest";
import { messagePage, saveOutboxMessage } from "../../../db";
import { profileHarness } from "../../../db/testing/harness";
import { toThreadMessage } from "./useThread";
import { asStoredUnsent, forgetUnsent, keepFile, keptAttachmentOf, queuedIds, readKeptFile, settledBy, storeUnsent } from "../../../domain/chat/unsent";
import type { ThreadMessage } from "../../../domain/chat/messages";

// What the person wrote outlives a failed send and a restart: the placeholder's row in the
// real profile database (sql.js), shown again as "Not sent", or as sending while queued.

const me = "1001";
const conv = "1001:1002";

function placeholder(id: string, text: string, extra: Partial<ThreadMessage> = {}): ThreadMessage {
  return {
    id,
    conversationId: conv,
    senderId: me,
    sentAt: 1_700_000_000_000,
    editedAt: null,
    unsent: false,
    type: "Text",
    body: { text },
    reactions: [],
    replyTo: null,
    clientState: "pending",
    ...extra,
  };
}

async function opened() {
  const h = await profileHarness();
  await h.db.switchTo(me);
  return h;
}

describe("unsent messages", () => {
  it("come back after a restart as not sent, or sending while the offline queue holds them, under the same key", async () => {
    const { db } = await opened();
    await storeUnsent(db, placeholder("local:1:7", "failed one"));
    await storeUnsent(db, placeholder("local:2:8", "queued one", { sentAt: 1_700_000_000_001 }));
    await saveOutboxMessage(db, { messageId: "local:2:8", conversationId: conv, payload: { type: "Text", to: { profileId: "1002" }, body: { text: "queued one" }, replyTo: null } });
    const queued = await queuedIds(db);
    const shown = (await messagePage(db, conv, { limit: 20 })).map((r) => asStoredUnsent(toThreadMessage(r, conv, me)!, queued));
    expect(shown.map((m) => [m.id, m.body?.text, m.clientState, m.clientId])).toEqual([
      ["local:1:7", "failed one", "failed", "local-1-7"],
      ["local:2:8", "queued one", "pending", "local-2-8"],
    ]);
    await forgetUnsent(db, "local:1:7", null, async () => null);
    expect((await messagePage(db, conv, { limit: 20 })).map((r) => r.id)).toEqual(["local:2:8"]);
  });

  it("keep a photo's file for its retry, never the page's object address, and find the service's copy by the key", async () => {
    const { db } = await opened();
    const files = new Map<string, Uint8Array>();
    const call = (async (cmd: string, args: unknown) => {
      if (cmd === "plugin:fs|write_file") {
        const frame = args as Uint8Array;
        const headLength = new DataView(frame.buffer, frame.byteOffset).getUint32(0);
        const head = JSON.parse(new TextDecoder().decode(frame.subarray(4, 4 + headLength))) as { path: string };
        files.set(head.path, frame.slice(4 + headLength));
        return null;
      }
      if (cmd === "plugin:fs|read_file") return files.get((args as { path: string }).path)!.buffer;
      return null;
    }) as never;
    const picked = new File([new Uint8Array([1, 2, 3])], "lake.jpg", { type: "image/jpeg" });
    const options = { maxViews: 2147483647, looping: false, takenInApp: false, addToDrawer: false };
    const kept = await keepFile(picked, "image", options, call, () => "a".repeat(32));
    await storeUnsent(db, placeholder("local-upload:3:9", "", { type: "Image", body: { url: "blob:http://app.localhost/x", localPreview: true } }), kept);
    const [row] = await messagePage(db, conv, { limit: 20 });
    expect(row.body?.url).toBe("");
    const back = keptAttachmentOf(row)!;
    expect(back).toMatchObject({ path: `unsent-media/${"a".repeat(32)}`, name: "lake.jpg", contentType: "image/jpeg", options });
    const file = await readKeptFile(back, call);
    expect([file.name, file.type, [...new Uint8Array(await file.arrayBuffer())]]).toEqual(["lake.jpg", "image/jpeg", [1, 2, 3]]);
    const page = [{ ...placeholder("900", "x"), clientId: "local-upload-3-9", clientState: undefined }];
    expect(settledBy("local-upload:3:9", page)?.id).toBe("900");
    expect(settledBy("local:1:7", page)).toBeUndefined();
  });
});
