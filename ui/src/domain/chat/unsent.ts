import type { ArgsOf } from "@qarvo/contract";
import { callNative, framedHead, type Call } from "../../bridge/shell";
import { deleteMessage, listOutboxMessages, saveMessages, type ChatMessage, type ProfileDb } from "../../db";
import { clientIdFor, isPlaceholder, type ThreadMessage } from "./messages";

// A message the person wrote is never lost: from the moment it is shown as sending until
// the service has it, its row stays in the profile database under its local id (a photo's
// picked file beside it, in the app's data folder). After a restart such a row is shown
// again: "Sending..." while the offline queue still holds it, otherwise "Not sent" with
// "Retry", which sends it under the same local id and so the same idempotency key.

// What a stored photo placeholder keeps for its retry: where the picked file lies and the
// choices it was sent with.
export interface KeptAttachment {
  path: string;
  name: string;
  contentType: string;
  kind: "image" | "video";
  options: { maxViews: number; looping: boolean; takenInApp: boolean; addToDrawer: boolean };
}

const keptKey = "_unsentFile";
const keptFolder = "unsent-media";
// The app's own data folder of the path plugin.
const APP_DATA_DIR = 14;

// The stored form of a placeholder: nothing that lives only in this page (object URLs,
// upload progress, the shown state).
function storedBody(m: ThreadMessage, kept?: KeptAttachment): Record<string, unknown> | null {
  if (!m.body && !kept) return null;
  const body: Record<string, unknown> = { ...m.body };
  for (const k of ["url", "localPoster"]) if (typeof body[k] === "string" && String(body[k]).startsWith("blob:")) body[k] = "";
  if (kept) body[keptKey] = kept;
  return body;
}

export function storeUnsent(db: ProfileDb, m: ThreadMessage, kept?: KeptAttachment): Promise<void> {
  const row: ChatMessage = {
    id: m.id,
    conversationId: m.conversationId,
    senderId: m.senderId,
    sentAt: m.sentAt,
    editedAt: null,
    unsent: false,
    type: m.type,
    body: storedBody(m, kept),
    reactions: [],
    dynamic: false,
    replyTo: m.replyTo ? { ...m.replyTo, replyTo: null } : null,
    localHistory: false,
  };
  return saveMessages(db, m.conversationId, [row]);
}

// The service has it: the placeholder's row and its kept file go.
export async function forgetUnsent(db: ProfileDb, localId: string, kept?: KeptAttachment | null, call: Call = callNative): Promise<void> {
  await deleteMessage(db, localId);
  if (kept) await call("plugin:fs|remove", { path: kept.path, options: { baseDir: APP_DATA_DIR } }).catch(() => {});
}

export function keptAttachmentOf(m: Pick<ThreadMessage, "body">): KeptAttachment | null {
  const k = m.body?.[keptKey] as KeptAttachment | undefined;
  return k && typeof k.path === "string" && typeof k.contentType === "string" ? k : null;
}

// The ids of the messages still waiting in the offline queue.
export async function queuedIds(db: ProfileDb): Promise<Set<string>> {
  try {
    return new Set((await listOutboxMessages(db)).map((m) => m.messageId));
  } catch {
    return new Set();
  }
}

// A stored placeholder as the thread shows it after a restart.
export function asStoredUnsent(m: ThreadMessage, queued: ReadonlySet<string>): ThreadMessage {
  if (!isPlaceholder(m.id) || m.clientState) return m;
  return { ...m, clientId: clientIdFor(m.id), clientState: queued.has(m.id) ? "pending" : "failed" };
}

// A placeholder whose send reached the service after all (the app ended before the
// answer came) is the service's message with the same idempotency key.
export function settledBy(placeholderId: string, page: readonly ThreadMessage[]): ThreadMessage | undefined {
  const key = clientIdFor(placeholderId);
  return page.find((m) => m.clientId === key);
}

// Keeps a picked file in the app's data folder until its message is sent.
export async function keepFile(
  file: Blob & { name?: string },
  kind: KeptAttachment["kind"],
  options: KeptAttachment["options"],
  call: Call = callNative,
  random: () => string = () => crypto.randomUUID().replace(/-/g, ""),
): Promise<KeptAttachment> {
  const name = random();
  const path = `${keptFolder}/${name}`;
  const base = { baseDir: APP_DATA_DIR };
  await call("plugin:fs|mkdir", { path: keptFolder, options: { ...base, recursive: true } });
  const bytes = new Uint8Array(await file.arrayBuffer());
  const { frame, start } = framedHead({ path, options: base }, bytes.byteLength);
  frame.set(bytes, start);
  // The bridge takes raw bytes for any command; the contract types only the JSON form.
  await call("plugin:fs|write_file", frame as unknown as ArgsOf<"plugin:fs|write_file">);
  return { path, name: file.name ?? name, contentType: file.type || "application/octet-stream", kind, options };
}

// The kept file as the person picked it, for a retry after a restart.
export async function readKeptFile(kept: KeptAttachment, call: Call = callNative): Promise<File> {
  const answer = await call("plugin:fs|read_file", { path: kept.path, options: { baseDir: APP_DATA_DIR } });
  const bytes = answer instanceof ArrayBuffer ? new Uint8Array(answer) : Array.isArray(answer) ? Uint8Array.from(answer as number[]) : (answer as Uint8Array);
  return new File([bytes as BlobPart], kept.name, { type: kept.contentType });
}
