import { useEffect, useSyncExternalStore } from "react";
import { getAvatar, profileDb, saveAvatar, type ProfileDb } from "../db";
import { isImageHash, proxiedAddress, thumbnailAddress } from "./addresses";
import { mediaFiles, type MediaFiles } from "./files";

// Profile pictures kept on this device, so lists of people show them offline and the
// service is asked for each picture once. A picture is known by its hash, its size (the
// thumbnail, or "full:" for the large form) and whether it is shown blurred ("blur:"),
// as a blurred picture is another image.

export interface AvatarRequest {
  // The address to fetch when it is not kept yet; the 320×320 thumbnail when left out.
  // An address of the large form ("/images/profile/") makes it the full picture.
  address?: string;
  blurred?: boolean;
}

export function avatarKey(hash: string, request: AvatarRequest = {}): string {
  const full = request.address?.includes("/images/profile/") === true;
  return `${request.blurred ? "blur:" : ""}${full ? "full:" : ""}${hash}`;
}

function remoteOf(hash: string, request: AvatarRequest): string {
  if (request.address) return request.address;
  return `${thumbnailAddress(hash, "320x320", { seesExplicit: true })}${request.blurred ? "?blur=1" : ""}`;
}

export class AvatarStore {
  private readonly memory = new Map<string, string>();
  private readonly pending = new Map<string, Promise<string | null>>();
  private readonly listeners = new Set<() => void>();

  constructor(
    private readonly files: Pick<MediaFiles, "download" | "local"> = mediaFiles(),
    private readonly db: () => ProfileDb = profileDb,
  ) {}

  // The kept picture's local address, when this page has it in hand.
  peek(hash: string, request: AvatarRequest = {}): string | undefined {
    return this.memory.get(avatarKey(hash, request));
  }

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  // The local address of the picture, kept first when it is not; null when it cannot be
  // had. Asking again while a capture runs shares it.
  capture(hash: string, request: AvatarRequest = {}): Promise<string | null> {
    if (!isImageHash(hash)) return Promise.resolve(null);
    const key = avatarKey(hash, request);
    const known = this.memory.get(key);
    if (known) return Promise.resolve(known);
    let work = this.pending.get(key);
    if (!work) {
      work = this.keep(hash, key, request).finally(() => this.pending.delete(key));
      this.pending.set(key, work);
    }
    return work;
  }

  private async stored(key: string): Promise<string | null> {
    const known = this.memory.get(key);
    if (known) return known;
    const row = await getAvatar(this.db(), key).catch(() => null);
    return row ? this.files.local(row.file, row.mimeType, "image") : null;
  }

  private async keep(hash: string, key: string, request: AvatarRequest): Promise<string | null> {
    let address = await this.stored(key);
    address ??= await this.files.download(remoteOf(hash, request), async (f) => {
      await saveAvatar(this.db(), key, f.file, f.mimeType);
      return this.files.local(f.file, f.mimeType, "image");
    });
    // A full picture that cannot be had makes do with the kept thumbnail.
    if (!address && key === `full:${hash}`) return this.stored(hash);
    if (!address) return null;
    this.memory.set(key, address);
    for (const listener of this.listeners) listener();
    return address;
  }
}

let store: AvatarStore | null = null;

export function avatars(): AvatarStore {
  store ??= new AvatarStore();
  return store;
}

// What an <img> shows for a profile picture: the kept file once there is one, the
// proxied remote address until then (the picture is kept meanwhile).
export function useAvatar(hash: string | null | undefined, request: AvatarRequest = {}): string | undefined {
  const s = avatars();
  const { address, blurred } = request;
  const kept = useSyncExternalStore(s.subscribe, () => (hash ? s.peek(hash, { address, blurred }) : undefined));
  useEffect(() => {
    if (hash && !kept) void s.capture(hash, { address, blurred });
  }, [s, hash, kept, address, blurred]);
  if (!hash) return undefined;
  return kept ?? proxiedAddress(remoteOf(hash, { address, blurred }));
}
