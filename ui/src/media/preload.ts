import { isOffline } from "../net/connectivity";
import { profileImageAddress, proxiedAddress } from "./addresses";

// Profile pictures the person is likely to open next, loaded ahead as page images so the
// profile shows them at once (and the media proxy has them when the service later cannot
// answer). A few at a time, so the screen's own pictures are not held up; a bounded number
// of different ones in the page's life; none while offline.

export const preloadsAtOnce = 3;
export const preloadLimit = 400;

export type LoadImage = (address: string) => Promise<void>;

// Settles whether the picture came or not: a preload that fails is only a picture not had yet.
const pageImage: LoadImage = (address) =>
  new Promise((settle) => {
    const image = new Image();
    image.decoding = "async";
    image.onload = image.onerror = () => settle();
    image.src = address;
  });

export class ImagePreloader {
  private readonly seen = new Set<string>();
  private readonly queue: string[] = [];
  private running = 0;

  constructor(
    private readonly load: LoadImage = pageImage,
    private readonly offline: () => boolean = isOffline,
    private readonly limit = preloadLimit,
    private readonly atOnce = preloadsAtOnce,
  ) {}

  preload(addresses: readonly string[]): void {
    if (this.offline()) return;
    for (const address of addresses) {
      if (this.seen.has(address) || this.seen.size >= this.limit) continue;
      this.seen.add(address);
      this.queue.push(address);
    }
    this.next();
  }

  private next(): void {
    while (this.running < this.atOnce && this.queue.length > 0) {
      // Gone offline meanwhile: what waits is dropped, and may be asked for again later.
      if (this.offline()) {
        for (const left of this.queue.splice(0)) this.seen.delete(left);
        return;
      }
      const address = this.queue.shift()!;
      this.running++;
      void this.load(address)
        .catch(() => {})
        .finally(() => {
          this.running--;
          this.next();
        });
    }
  }
}

let preloader: ImagePreloader | null = null;

// Full-size profile pictures, at the address the profile screen shows them by.
export function preloadProfileImages(hashes: readonly (string | null | undefined)[]): void {
  const wanted = [...new Set(hashes.filter((h): h is string => typeof h === "string" && h !== ""))];
  if (wanted.length === 0) return;
  preloader ??= new ImagePreloader();
  preloader.preload(wanted.map((hash) => String(proxiedAddress(profileImageAddress(hash, "1024x1024")))));
}
