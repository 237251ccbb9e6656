// What the call log and any exported trace keep of a body: the logger ring's rules
// (secret-looking keys and token-shaped texts hidden), plus the one-time codes the
// account screens send and the data export's download address.

export const redacted = "[REDACTED]";

const secretKey = /token|authorization|auth|cookie|session|password|secret|api[_-]?key|jwt|downloadUrl/i;
// One-time and invite codes. In what comes back, a service problem's `code` ("not_found")
// is a lower-case word and stays readable; what the page sends never carries one, so a
// sent `code` is hidden whatever it looks like.
const codeKey = /^code$|[a-z]Code$/;
const problemWord = /^[a-z]+(_[a-z]+)*$/;
const bearer = /^\s*bearer\s+\S+/i;
const jwtShape = /^[A-Za-z0-9_-]+\.[A-Za-z0-9_-]+\.[A-Za-z0-9_-]+$/;
const tokenRun = /^[A-Za-z0-9+/_=-]{24,}$/;
const maxDepth = 24;

// Which way a body travels: from the page, or back to it.
export type Direction = "sent" | "received";

export function isSecretKey(key: string, value?: unknown, direction: Direction = "received"): boolean {
  if (secretKey.test(key)) return true;
  if (!codeKey.test(key)) return false;
  return direction === "sent" || !(typeof value === "string" && problemWord.test(value));
}

export function redactText(text: string): string {
  const t = text.trim();
  return bearer.test(t) || jwtShape.test(t) || tokenRun.test(t) ? redacted : text;
}

export interface RedactOptions {
  // A cycle is shown as "[Circular]", or fails as it would in JSON.stringify.
  cycles?: "mark" | "throw";
  direction?: Direction;
}

// A copy with secrets replaced.
export function redactValue(value: unknown, options: RedactOptions = {}): unknown {
  const walk: Walk = { cycles: options.cycles ?? "mark", direction: options.direction ?? "received", seen: new WeakSet<object>() };
  return copy(value, walk, 0);
}

interface Walk {
  cycles: "mark" | "throw";
  direction: Direction;
  seen: WeakSet<object>;
}

function copy(value: unknown, walk: Walk, depth: number): unknown {
  const { cycles, seen } = walk;
  if (typeof value === "string") return redactText(value);
  if (typeof value !== "object" || value === null) return value;
  if (value instanceof ArrayBuffer || ArrayBuffer.isView(value)) return value;
  const toJSON = (value as { toJSON?: unknown }).toJSON;
  if (typeof toJSON === "function" && !(value instanceof Error)) return copy(toJSON.call(value), walk, depth);
  if (seen.has(value)) {
    if (cycles === "throw") throw new TypeError("cyclic value");
    return "[Circular]";
  }
  if (depth >= maxDepth) return "[Too deep]";
  seen.add(value);
  try {
    if (Array.isArray(value)) return value.map((v) => copy(v, walk, depth + 1));
    if (value instanceof Error) return { name: value.name, message: redactText(value.message) };
    const out: Record<string, unknown> = {};
    for (const [k, v] of Object.entries(value)) out[k] = v !== null && v !== undefined && isSecretKey(k, v, walk.direction) ? redacted : copy(v, walk, depth + 1);
    return out;
  } finally {
    seen.delete(value);
  }
}

// A logged path with the values of secret query parameters hidden ("DELETE /me?code=…"):
// a path is always sent.
export function redactPath(path: string): string {
  const q = path.indexOf("?");
  if (q < 0) return path;
  const params = new URLSearchParams(path.slice(q + 1));
  let changed = false;
  for (const [k, v] of [...params]) {
    const next = isSecretKey(k, v, "sent") ? redacted : redactText(v);
    if (next !== v) {
      params.set(k, next);
      changed = true;
    }
  }
  return changed ? `${path.slice(0, q)}?${params.toString()}` : path;
}

// A body that arrived as text: JSON is redacted field by field, other text as a whole.
export function redactBodyText(text: string): string {
  try {
    return JSON.stringify(redactValue(JSON.parse(text)), null, 2);
  } catch {
    return redactText(text);
  }
}
