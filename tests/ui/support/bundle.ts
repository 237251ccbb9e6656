import { createHash, generateKeyPairSync, sign, type KeyObject } from "node:crypto";
import { readFileSync, readdirSync, statSync } from "node:fs";
import { join, relative } from "node:path";
import { gzipSync } from "node:zlib";

// Interface bundles for the updater's full-stack flows: a gzip tar of a folder's files and
// its minisign signature under a throw-away key, which the app under test is told to trust.

function header(name: string, size: number): Buffer {
  const h = Buffer.alloc(512);
  let prefix = "";
  if (Buffer.byteLength(name) > 100) {
    const cut = name.lastIndexOf("/", 155);
    prefix = name.slice(0, cut);
    name = name.slice(cut + 1);
  }
  const put = (text: string, at: number, len: number) => h.write(text, at, len, "utf8");
  const octal = (n: number, len: number) => n.toString(8).padStart(len - 1, "0");
  put(name, 0, 100);
  put(`${octal(0o644, 8)}\0`, 100, 8);
  put(`${octal(0, 8)}\0`, 108, 8);
  put(`${octal(0, 8)}\0`, 116, 8);
  put(`${octal(size, 12)}\0`, 124, 12);
  put(`${octal(Math.floor(Date.now() / 1000), 12)}\0`, 136, 12);
  put("        ", 148, 8);
  put("0", 156, 1);
  put("ustar\0", 257, 6);
  put("00", 263, 2);
  put(prefix, 345, 155);
  let sum = 0;
  for (const b of h) sum += b;
  put(`${sum.toString(8).padStart(6, "0")}\0 `, 148, 8);
  return h;
}

export function tarGz(files: Map<string, Buffer>): Buffer {
  const parts: Buffer[] = [];
  for (const [name, data] of files) {
    parts.push(header(name, data.length), data, Buffer.alloc((512 - (data.length % 512)) % 512));
  }
  parts.push(Buffer.alloc(1024));
  return gzipSync(Buffer.concat(parts));
}

// Every file under `dir`, by its path relative to it.
export function folderFiles(dir: string): Map<string, Buffer> {
  const out = new Map<string, Buffer>();
  const walk = (d: string) => {
    for (const entry of readdirSync(d)) {
      const p = join(d, entry);
      if (statSync(p).isDirectory()) walk(p);
      else out.set(relative(dir, p), readFileSync(p));
    }
  };
  walk(dir);
  return out;
}

export class BundleSigner {
  private readonly keyId = Buffer.from("stack-k!");
  private readonly privateKey: KeyObject;
  readonly pubkey: string;

  constructor() {
    const { publicKey, privateKey } = generateKeyPairSync("ed25519");
    this.privateKey = privateKey;
    const raw = Buffer.from(publicKey.export({ format: "jwk" }).x!, "base64url");
    this.pubkey = Buffer.concat([Buffer.from("Ed"), this.keyId, raw]).toString("base64");
  }

  // The signature file's text: the BLAKE2b-512 digest signed ("ED"), with a trusted comment.
  sign(file: Buffer): string {
    const digest = createHash("blake2b512").update(file).digest();
    const sig = sign(null, digest, this.privateKey);
    const comment = "timestamp:1\tfile:bundle.tar.gz\thashed";
    const global = sign(null, Buffer.concat([sig, Buffer.from(comment)]), this.privateKey);
    return [
      "untrusted comment: signature from the stack suite",
      Buffer.concat([Buffer.from("ED"), this.keyId, sig]).toString("base64"),
      `trusted comment: ${comment}`,
      global.toString("base64"),
      "",
    ].join("\n");
  }
}
