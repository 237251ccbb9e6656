// @vitest-environment jsdom
import { encode } from "@msgpack/msgpack";
import { beforeAll, describe, expect, it, vi } from "vitest";
import { mockBridge, type MockAnswer, type MockAnswers } from "../../../tests/ui/support/mockBridge";

// REST calls through the shell's `request` command, answered by the mock bridge with
// MessagePack maps as the native side sends them.

const answers: MockAnswers = {};
beforeAll(() => mockBridge({ answers, storage: {} }));

function calls(): { cmd: string; args: Record<string, unknown> }[] {
  return (window as unknown as { __MOCK_CALLS__: { cmd: string; args: Record<string, unknown> }[] }).__MOCK_CALLS__;
}

function blobBytes(blob: Blob): Promise<Uint8Array> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(new Uint8Array(reader.result as ArrayBuffer));
    reader.onerror = () => reject(reader.error ?? new Error("unreadable"));
    reader.readAsArrayBuffer(blob);
  });
}

// A framed `request` payload taken apart as the native side does.
function unframe(frame: Uint8Array): { args: Record<string, unknown>; body: number[] } {
  const length = new DataView(frame.buffer, frame.byteOffset).getUint32(0);
  const args = JSON.parse(new TextDecoder().decode(frame.subarray(4, 4 + length))) as Record<string, unknown>;
  return { args, body: Array.from(frame.subarray(4 + length)) };
}

function answer(status: number, body: unknown): MockAnswer {
  const bytes = typeof body === "string" ? new TextEncoder().encode(body) : new TextEncoder().encode(JSON.stringify(body));
  return { ok: Array.from(encode({ status, body: body === undefined ? new Uint8Array() : bytes })), raw: true };
}

async function load(request?: MockAnswer) {
  vi.resetModules();
  calls().length = 0;
  for (const k of Object.keys(answers)) delete answers[k];
  if (request) answers.request = request;
  return {
    ...(await import("./service")),
    ...(await import("./errors")),
    ...(await import("./connectivity")),
    ...(await import("./explicitMedia")),
    ...(await import("./callLog")),
    ...(await import("../faults/maintenance")),
    ...(await import("../faults/unsupportedVersion")),
  };
}

describe("decoding the answer map", () => {
  it.each([
    ["an array buffer", (b: Uint8Array) => b.buffer.slice(b.byteOffset, b.byteOffset + b.byteLength)],
    ["an array of numbers", (b: Uint8Array) => Array.from(b)],
  ])("accepts %s", async (_, shape) => {
    const { decodeAnswer } = await load();
    const bytes = encode({ status: 201, body: new Uint8Array([104, 105]) });
    expect(decodeAnswer(shape(bytes))).toEqual({ status: 201, body: new Uint8Array([104, 105]) });
  });

  it.each([
    ["a JSON object instead of bytes", { status: 200, body: [] }],
    ["a map without status", Array.from(encode({ body: new Uint8Array() }))],
    ["a text status", Array.from(encode({ status: "200", body: new Uint8Array() }))],
    ["a text body", Array.from(encode({ status: 200, body: "hi" }))],
    ["a negative status", Array.from(encode({ status: -1, body: new Uint8Array() }))],
  ])("refuses %s", async (_, raw) => {
    const { decodeAnswer } = await load();
    expect(() => decodeAnswer(raw)).toThrow();
  });
});

describe("api", () => {
  it.each([
    ["a 204 with an empty body is undefined", answer(204, undefined), undefined],
    ["a 200 JSON answer is parsed", answer(200, { a: [1, { b: null }] }), { a: [1, { b: null }] }],
  ])("%s", async (_, reply, expected) => {
    const m = await load(reply);
    await expect(m.api("GET /me/settings")).resolves.toEqual(expected);
  });

  it.each([
    ["a non-JSON 404 without a failure text", "GET /me", {}, answer(404, "<html>nope</html>"), 404, "unknown", {}, "GET /me failed (404)"],
    [
      "a problem with a detail",
      "PUT /profiles/{id}/favorite",
      { params: { id: 5 } },
      answer(409, { code: "conflict", title: "Conflict", detail: "Already there" }),
      409,
      "conflict",
      { code: "conflict", title: "Conflict", detail: "Already there" },
      "Conflict: Already there",
    ],
    ["a problem with a title only", "GET /me", {}, answer(429, { code: "rate_limited", title: "Slow down" }), 429, "rate_limited", { code: "rate_limited", title: "Slow down" }, "Slow down"],
    ["the caller's failure text wins", "GET /me", { failure: "Could not load" }, answer(500, { title: "Boom" }), 500, "unknown", { title: "Boom" }, "Could not load"],
  ])("throws an ApiProblem for %s", async (_, call, options, reply, status, code, problem, message) => {
    const m = await load(reply);
    const error = await m.api(call, options).catch((e: unknown) => e);
    expect(error).toBeInstanceOf(m.ApiProblem);
    expect(error).toBeInstanceOf(m.ApiFunctionError);
    expect(error).toMatchObject({ name: "ApiProblem", status, code, problem, message });
    expect(m.isProblem(error)).toBe(true);
    expect(m.isProblem(error, "other")).toBe(false);
  });

  it("builds the path from params and query, leaving out empty values only", async () => {
    const { buildApiPath } = await load();
    expect(
      buildApiPath("GET /profiles/{id}/albums/{albumId}", { id: "a b/c" }, { zero: 0, no: false, empty: "", nil: null, gone: undefined, q: "x&y" }),
    ).toBe("/api/v1/profiles/a%20b%2Fc/albums/?zero=0&no=false&q=x%26y");
    expect(buildApiPath("GET /me")).toBe("/api/v1/me");
  });

  it("sends JSON bodies as UTF-8 bytes and raw bodies with their content type, signed when taken in the app", async () => {
    const m = await load(answer(200, {}));
    await m.api("PATCH /me/profile", { body: { displayName: "Zoë" } });
    await m.api("POST /media/chat", { body: new Uint8Array([1, 2, 3]), contentType: "image/jpeg", takenInApp: true });
    await m.api("GET /config", { unauthenticated: true });
    const sent = calls().map((c) => c.args);
    expect(new TextDecoder().decode(new Uint8Array(sent[0].body as number[]))).toBe('{"displayName":"Zoë"}');
    expect(sent[0]).toEqual({ method: "PATCH", path: "/api/v1/me/profile", body: sent[0].body });
    expect(unframe(sent[1] as unknown as Uint8Array)).toEqual({
      args: { method: "POST", path: "/api/v1/media/chat", contentType: "image/jpeg", signed: true },
      body: [1, 2, 3],
    });
    expect(sent[2]).toEqual({ method: "GET", path: "/api/v1/config", unauthenticated: true });
  });

  it("refuses both a JSON and a raw body", async () => {
    const m = await load(answer(200, {}));
    await expect(m.fetchRest("/x", { body: {}, rawBody: new Uint8Array() })).rejects.toThrow(
      "Cannot provide both body and rawBody in fetchRest",
    );
  });

  it("frames a picked file behind the arguments as a Blob, byte for byte, never read into the page", async () => {
    const m = await load(answer(201, {}));
    const bytes = Uint8Array.from({ length: 200_000 }, (_, i) => (i * 31) % 251);
    const file = new File([bytes.subarray(0, 70_000), bytes.subarray(70_000)], "p.jpg", { type: "image/jpeg" });
    const read = vi.spyOn(Blob.prototype, "arrayBuffer");
    await m.api("POST /media/chat", { body: file, contentType: "image/jpeg" });
    expect(read).not.toHaveBeenCalled();
    read.mockRestore();
    const sentFrame = calls()[0].args as unknown as Blob;
    expect(sentFrame).toBeInstanceOf(Blob);
    expect(sentFrame.type).toBe("");
    const framed = unframe(await blobBytes(sentFrame));
    expect(framed.args).toEqual({ method: "POST", path: "/api/v1/media/chat", contentType: "image/jpeg" });
    expect(framed.body).toEqual(Array.from(bytes));
    expect(m.callLog()[0].requestBody).toBe("<200000 bytes image/jpeg>");
  });

  it("reports upload progress as sent over total, at most 1, and 0 while the total is unknown", async () => {
    const m = await load();
    const seen: number[] = [];
    await m.fetchRest("/api/v1/media/chat", { method: "POST", rawBody: new Uint8Array([1]), onUploadProgress: (f) => seen.push(f) }, async (_, args) => {
      const ref = unframe(args as unknown as Uint8Array).args.onProgress as string;
      const channels = (window as unknown as { __MOCK_CHANNELS__: Map<number, { onmessage: (m: unknown) => void }> }).__MOCK_CHANNELS__;
      const channel = channels.get(Number(ref.split(":")[1]))!;
      for (const msg of [{ sent: 0, total: 0 }, { sent: 50, total: 200 }, { sent: 300, total: 200 }]) channel.onmessage(msg);
      return encode({ status: 200, body: new Uint8Array() });
    });
    expect(seen).toEqual([0, 0.25, 1]);
  });
});

describe("fetchRest and the page's states", () => {
  it("refuses at once while offline, while commands still reach the native side", async () => {
    const m = await load(answer(200, {}));
    answers.auth_state = { ok: 7 };
    m.setBrowserOnline(false);
    await expect(m.fetchRest("/api/v1/me")).rejects.toMatchObject({ kind: "Connect", message: "You're offline." });
    expect(m.connectivity().suspectedOffline).toBe(false);
    const { callMethod } = await import("./callMethod");
    await expect(callMethod("auth_state")).resolves.toBe(7);
    expect(calls().map((c) => c.cmd)).toEqual(["auth_state"]);
  });

  it("turns a transport failure into an AppError with its text and suspects the network", async () => {
    const m = await load({ err: { kind: "Connect", message: "connection refused" } });
    const error = await m.fetchRest("/api/v1/me").catch((e: unknown) => e);
    expect(error).toEqual({ kind: "Connect", message: "connection refused", prettyMessage: "connection refused" });
    expect(m.connectivity().suspectedOffline).toBe(true);
    expect(m.callLog()[0]).toMatchObject({ kind: "rest", method: "GET", path: "/api/v1/me", status: null, success: false });
  });

  it("feeds maintenance, the unsupported-version notice and server contact from answers", async () => {
    const m = await load();
    answers.request = [
      answer(503, { code: "maintenance", maintenance: { message: "Back soon", until: "2030-01-01T00:00:00Z" } }),
      answer(404, { code: "not_found" }),
      answer(400, { code: "client_outdated", message: "Update now" }),
    ];
    await expect(m.api("GET /me")).rejects.toBeInstanceOf(m.ApiProblem);
    expect(m.maintenanceState()).toEqual({ message: "Back soon", until: "2030-01-01T00:00:00Z" });
    expect(m.connectivity().lastServerContactAt).not.toBeNull();
    await expect(m.api("GET /me")).rejects.toMatchObject({ status: 404 });
    expect(m.maintenanceState()).toBeNull();
    await expect(m.api("GET /me")).rejects.toMatchObject({ code: "client_outdated" });
    expect(m.unsupportedVersionNotice()).toMatchObject({ message: "Update now" });
  });

  it("collects explicit hashes from JSON answers down to depth 12", async () => {
    vi.useFakeTimers();
    const nest = (depth: number, leaf: unknown): unknown => (depth === 1 ? leaf : { n: nest(depth - 1, leaf) });
    const m = await load(
      answer(200, {
        items: [
          { hash: "AA", explicit: true },
          { hash: "bb", explicit: false, video: { posterHash: "cc" } },
          { hash: "dd", explicit: true, video: { posterHash: "EE" } },
          { primaryMediaHash: "ff", primaryExplicit: true },
          { nsfwMediaHashes: ["gg", 3] },
        ],
        deep: nest(11, { hash: "at-twelve", explicit: true }),
        deeper: nest(12, { hash: "at-thirteen", explicit: true }),
      }),
    );
    await m.api("GET /profiles/nearby");
    for (const h of ["aa", "dd", "ee", "ff", "gg", "at-twelve"]) expect(m.isExplicitMedia(h), h).toBe(true);
    for (const h of ["bb", "cc", "at-thirteen"]) expect(m.isExplicitMedia(h), h).toBe(false);
    expect(localStorage.getItem("tz-nsfw-media")).toBeNull();
    vi.advanceTimersByTime(1_000);
    expect(JSON.parse(localStorage.getItem("tz-nsfw-media") ?? "[]")).toEqual(["aa", "dd", "ee", "ff", "gg", "at-twelve"]);
  });
});

describe("the call log hides secrets", () => {
  it("in REST requests, answers and query strings", async () => {
    const m = await load(answer(200, { state: "ready", password: "Xy7!pass", downloadUrl: "https://dl/x?sig=1", code: "not_found" }));
    await m.fetchRest("/api/v1/me/email/change", { method: "POST", body: { email: "a@b.c", password: "hunter2" } });
    await m.fetchRest("/api/v1/me?code=123456&keep=1", { method: "DELETE" });
    // A provider's one-time code may look like a problem word; sent, it is still a code.
    await m.fetchRest("/api/v1/auth/google/exchange", { method: "POST", body: { code: "abc_def", inviteCode: "welcome" } });
    const [third, second, first] = m.callLog();
    expect(third.requestBody).not.toContain("abc_def");
    expect(third.requestBody).not.toContain("welcome");
    expect(first.requestBody).toContain('"password": "[REDACTED]"');
    expect(first.requestBody).toContain('"email": "a@b.c"');
    expect(first.responseBody).not.toContain("Xy7!pass");
    expect(first.responseBody).not.toContain("sig=1");
    expect(first.responseBody).toContain('"code": "not_found"');
    expect(second.path).toBe("/api/v1/me?code=%5BREDACTED%5D&keep=1");
  });

  it("in command arguments and results", async () => {
    const m = await load();
    answers.login = { ok: { profileId: "7", accessToken: "abc" } };
    answers.confirm_email = { err: { kind: "Api", message: { code: "code_invalid", message: "Wrong code" } } };
    const { callMethod } = await import("./callMethod");
    await callMethod("login", { email: "a@b.c", password: "hunter2" });
    await callMethod("confirm_email", { email: "a@b.c", code: "123456" }).catch(() => {});
    await callMethod("google_sign_in", { code: "one_time_word" }).catch(() => {});
    const [exchange, confirm, login] = m.callLog();
    expect(exchange.requestBody).not.toContain("one_time_word");
    expect(login.requestBody).not.toContain("hunter2");
    expect(login.responseBody).not.toContain("abc");
    expect(confirm.requestBody).not.toContain("123456");
    expect(confirm.error).toContain("code_invalid");
  });
});

describe("error texts", () => {
  it.each([
    [new Error("boom"), "boom"],
    ["plain text", "plain text"],
    ["  ", "Fallback"],
    [{ kind: "Connect", prettyMessage: "Pretty" }, "Can't reach Qarvo right now. Check your connection and try again."],
    [{ kind: "Api", message: "text" }, "text"],
    [{ kind: "Api", message: { message: "inner" } }, "inner"],
    [{ kind: "RateLimited" }, "Too many requests — please wait a moment and try again."],
    [42, "Fallback"],
  ])("errorText(%j)", async (error, text) => {
    const { errorText } = await load();
    expect(errorText(error, "Fallback")).toBe(text);
  });

  it.each([
    ["a transport failure gets the app's sentence, not its text", { kind: "Http", message: "socket hang up" }, "Qarvo didn't answer in time. Please try again.", 0],
    ["a numeric code becomes the status", { kind: "Api", message: { message: "Gone", code: 410 } }, "Could not save: Gone", 410],
    ["a kind alone", { kind: "RateLimited" }, "Could not save: RateLimited", 0],
    ["nothing readable", {}, "Could not save", 0],
    ["a known upload rejection", { kind: "MediaRejected", message: { status: 422, reason: "signature_replayed" } }, "Upload rejected as a duplicate request. Please try again.", 422],
    ["another upload rejection", { kind: "MediaRejected", message: { status: 400, reason: "too_big", detail: "12 MB" } }, "The server rejected the upload (too_big: 12 MB)", 400],
  ])("toFunctionError: %s", async (_, error, message, status) => {
    const { toFunctionError, ApiFunctionError } = await load();
    const made = toFunctionError(error, "Could not save");
    expect(made).toBeInstanceOf(ApiFunctionError);
    expect(made).toMatchObject({ name: "ApiFunctionError", message, status, payload: error });
  });
});
