// The page side of the command bridge: injected before any page script.
(() => {
  if (window.__QARVO_SHELL__) return;
  const callbacks = new Map();
  // Each document numbers its callbacks from a random start, so a channel the previous
  // document opened and a native task still feeds cannot reach one of this document's.
  let nextId = 1 + (crypto.getRandomValues(new Uint32Array(1))[0] >>> 2);
  const register = (fn, once) => {
    const id = nextId++;
    callbacks.set(id, once ? (v) => { callbacks.delete(id); fn(v); } : fn);
    return id;
  };
  const ipcBase = 'http://ipc.localhost/';
  // The engine's command binding, where it has one; kept here and taken off the page.
  const direct = typeof globalThis.__qarvo_invoke === 'function' ? globalThis.__qarvo_invoke : null;
  try { delete globalThis.__qarvo_invoke; } catch (e) {}

  class Channel {
    constructor(onmessage) {
      this.onmessage = onmessage || (() => {});
      this.next = 0;
      this.pending = new Map();
      this.id = register((m) => this._receive(m), false);
    }
    _receive(m) {
      this.pending.set(m.index, m);
      while (this.pending.has(this.next)) {
        const cur = this.pending.get(this.next);
        this.pending.delete(this.next);
        this.next++;
        if (cur.end) { callbacks.delete(this.id); return; }
        try { this.onmessage(cur.message); } catch (e) { setTimeout(() => { throw e; }); }
      }
    }
    toJSON() { return '__CHANNEL__:' + this.id; }
  }

  // A Blob (a picked file, or one framed around it) is sent from where it lies, so the
  // page never reads a large upload into its own memory.
  const isBlob = (p) => typeof Blob !== 'undefined' && p instanceof Blob;
  const isRaw = (p) => p instanceof ArrayBuffer || ArrayBuffer.isView(p) || isBlob(p);
  const rawSize = (p) => (isBlob(p) ? p.size : p.byteLength || 0);

  const fromBase64 = (text) => {
    if (Uint8Array.fromBase64) return Uint8Array.fromBase64(text).buffer;
    const s = atob(text);
    const bytes = new Uint8Array(s.length);
    for (let i = 0; i < s.length; i++) bytes[i] = s.charCodeAt(i);
    return bytes.buffer;
  };

  // Answered like the scheme: a JSON value, or bytes (base64 on the way) as an
  // ArrayBuffer; a call the scheme's CORS rule would refuse fails as such a fetch does.
  const viaBinding = (cmd, payload) => new Promise((resolve, reject) => {
    const body = JSON.stringify(payload === undefined ? {} : payload);
    const settle = (answer) => {
      if (answer.refused) { reject(new TypeError('Failed to fetch')); return; }
      if (answer.fetch !== undefined) {
        // Large bytes wait in the engine to be fetched; where fetching is not allowed
        // they are asked for in a delivery after all (the command does not run again).
        fetch(answer.at || ipcBase + '.answer/' + answer.fetch).then((res) => res.arrayBuffer()).then(
          (bytes) => (answer.ok ? resolve(bytes) : reject(bytes)),
          () => direct(register(settle, true) + '\n\n' + answer.fetch));
        return;
      }
      const value = answer.raw ? fromBase64(answer.value) : answer.value;
      if (answer.ok) resolve(value); else reject(value);
    };
    const callback = register(settle, true);
    direct(callback + '\n' + encodeURIComponent(cmd) + '\n' + body);
  });

  const viaMessage = async (cmd, payload) => {
    if (isBlob(payload)) payload = new Uint8Array(await payload.arrayBuffer());
    return viaMessageNow(cmd, payload);
  };

  const viaMessageNow = (cmd, payload) => new Promise((resolve, reject) => {
    const raw = isRaw(payload);
    // A view sends its own bytes only, not the whole buffer behind it.
    const view = !raw ? undefined : ArrayBuffer.isView(payload)
      ? new Uint8Array(payload.buffer, payload.byteOffset, payload.byteLength) : new Uint8Array(payload);
    const bytes = raw ? Array.from(view) : undefined;
    const callback = register((answer) => {
      if (!answer.ok) { reject(answer.value); return; }
      resolve(answer.raw ? new Uint8Array(answer.value).buffer : answer.value);
    }, true);
    window.ipc.postMessage(JSON.stringify({ cmd, callback, raw, payload: raw ? bytes : payload === undefined ? {} : payload }));
  });

  const answerOf = async (res) => {
    const type = res.headers.get('content-type') || '';
    const value = type.startsWith('application/json') ? await res.json() : await res.arrayBuffer();
    if (!res.ok) throw value;
    return value;
  };

  const viaScheme = async (cmd, payload) => {
    const raw = isRaw(payload);
    return answerOf(await fetch(ipcBase + encodeURIComponent(cmd), {
      method: 'POST',
      body: raw ? payload : JSON.stringify(payload === undefined ? {} : payload),
      headers: raw ? {} : { 'content-type': 'text/plain;charset=UTF-8' },
    }));
  };

  // Large bodies go straight to the engine's command listener with a pass the binding
  // hands out, so they never wait in a paused request; where there is no pass to be had,
  // or the page may not reach the listener, they keep to the scheme.
  const largeBody = 256 * 1024;
  const viaPass = async (cmd, payload) => {
    let at;
    try {
      at = await new Promise((resolve, reject) => {
        direct(register((answer) => (answer.ok && typeof answer.value === 'string' ? resolve(answer.value) : reject()), true) +
          '\n\n\n' + encodeURIComponent(cmd));
      });
    } catch (e) {
      return viaScheme(cmd, payload);
    }
    let res;
    try {
      res = await fetch(at, { method: 'POST', body: payload });
    } catch (e) {
      return viaScheme(cmd, payload);
    }
    return answerOf(res);
  };

  const viaBytes = async (cmd, payload) => {
    if (direct && rawSize(payload) > largeBody) {
      // A typed Blob would send its type, which would make the call a JSON one or need a
      // preflight; the same bytes untyped (no copy) go as plain bytes.
      if (isBlob(payload) && payload.type) payload = new Blob([payload]);
      return viaPass(cmd, payload);
    }
    // A paused request does not carry every kind of Blob on (one drawn on a canvas arrives
    // empty); a small one is read here, as bytes always went.
    if (isBlob(payload)) payload = new Uint8Array(await payload.arrayBuffer());
    return viaScheme(cmd, payload);
  };

  let schemeWorks = true;
  const invoke = async (cmd, payload) => {
    if (schemeWorks) {
      try {
        // Bytes keep to the scheme, which carries them without a text form in between.
        if (isRaw(payload)) return await viaBytes(cmd, payload);
        return await (direct ? viaBinding(cmd, payload) : viaScheme(cmd, payload));
      } catch (e) {
        if (!(e instanceof TypeError) || !window.ipc) throw e;
        schemeWorks = false;  // the transport itself failed: use the message channel from now on
      }
    }
    return viaMessage(cmd, payload);
  };

  const listen = async (event, handler) => {
    const id = register((e) => handler(e), false);
    const eventId = await invoke('plugin:event|listen', { event, handler: id });
    return () => { callbacks.delete(id); return invoke('plugin:event|unlisten', { event, eventId }); };
  };

  const deliver = (m) => {
    if (m.kind === 'event') { const f = callbacks.get(m.handler); if (f) f(m.event); }
    else if (m.kind === 'channel') { const f = callbacks.get(m.channel); if (f) f(m.message); }
    else if (m.kind === 'answer') { const f = callbacks.get(m.callback); if (f) f(m); }
  };

  const convertFileSrc = (path, scheme) => 'http://' + scheme + '.localhost/' + encodeURIComponent(path);

  Object.defineProperty(window, '__QARVO_SHELL__', {
    value: Object.freeze({ invoke, listen, Channel, deliver, convertFileSrc }),
  });
})();
