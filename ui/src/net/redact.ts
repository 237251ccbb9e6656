// What the call log and any exported trace keep of a body: the logger ring's rules
// (secret-looking keys and token-shaped texts hidden), plus the one-time codes the
// account screens send and the data export's download address.

export const redacted = "[REDACTED]";

const secretKey = /token|authorization|auth|cookie|session|password|secret|api[_-]?key|jwt|downloadUrl/i;
// One-time and invite codes; a service problem's `code` ("not_found") is a lower-case
// word and stays readable.
const codeKey = /^code$|[a-z]Code$/;
const problemWord = /^[a-z]+(_[a-z]+)*$/;
const bearer = /^\s*bearer\s+\S+/i;
const jwtShape = /^[A-Za-z0-9_-]+\.[A-Za-z0-9_-]+\.[A-Za-z0-9_-]+$/;
const tokenRun = /^[A-Za-z0-9+/_=-]{24,}$/;
const maxDepth = 24;

export function isSecretKey(key: string, value?: unknown): boolean {
  if (secretKey.test(key)) return true;
  return codeKey.test(key) && !(typeof value === "string" && problemWord.test(value));
}

export function redactText(text: string): string {
  const t = text.trim();
  return bearer.test(t) || jwtShape.test(t) || tokenRun.test(t) ? redacted : text;
}

// A copy with secrets replaced; a cycle is shown as "[Circular]", or fails as it
// would in JSON.stringify when the caller asks for that.
export function redactValue(value: unknown, cycles: "mark" | "throw" = "mark"): unknown {
  return copy(value, cycles, new WeakSet<object>(), 0);
}

function copy(value: unknown, cycles: "mark" | "throw", seen: WeakSet<object>, depth: number): unknown {
  if (typeof value === "string") return redactText(value);
  if (typeof value !== "object" || value === null) return value;
  if (value instanceof ArrayBuffer || ArrayBuffer.isView(value)) return value;
  const toJSON = (value as { toJSON?: unknown }).toJSON;
  if (typeof toJSON === "function" && !(value instanceof Error)) return copy(toJSON.call(value), cycles, seen, depth);
  if (seen.has(value)) {
    if (cycles === "throw") throw new TypeError("cyclic value");
    return "[Circular]";
  }
  if (depth >= maxDepth) return "[Too deep]";
  seen.add(value);
  try {
    if (Array.isArray(value)) return value.map((v) => copy(v, cycles, seen, depth + 1));
    if (value instanceof Error) return { name: value.name, message: redactText(value.message) };
    const out: Record<string, unknown> = {};
    for (const [k, v] of Object.entries(value)) out[k] = v !== null && v !== undefined && isSecretKey(k, v) ? redacted : copy(v, cycles, seen, depth + 1);
    return out;
  } finally {
    seen.delete(value);
  }
}

// A logged path with the values of secret query parameters hidden ("DELETE /me?code=…").
export function redactPath(path: string): string {
  const q = path.indexOf("?");
  if (q < 0) return path;
  const params = new URLSearchParams(path.slice(q + 1));
  let changed = false;
  for (const [k, v] of [...params]) {
    const next = isSecretKey(k, v) ? redacted : redactText(v);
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
