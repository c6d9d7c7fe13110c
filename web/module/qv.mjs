// QV archives in JavaScript: libqv compiled to WebAssembly, for browsers and
// Node 18+.
//
//   const qv = await loadQv();
//   const info = qv.probe(bytes);               // version, name, sizes, date
//   const file = qv.extract(bytes, password);   // the stored file
//   const archive = qv.create(file, { name: "report.txt", version: "2.06" });
//
// Every call goes through the library's own C functions (qv_glue.cpp), so
// what this module reads and writes is byte for byte what the native
// library and the programs do.  The calls are synchronous; openQvWorker()
// runs the same calls in a Web Worker (a worker thread in Node) with
// progress events, so that a page never freezes on a large file.
//
// Memory: each call copies its input into the module's memory, hands the
// output out block by block as the library writes it, and frees the input
// before it returns, whatever happens.  The module's memory grows to the
// largest input it was given; after a call on more than `recycleAbove`
// bytes (32 MiB unless loadQv is told otherwise) the instance is replaced
// by a fresh one, so a large file does not keep its memory held.

import createQvEngine from "./qv-engine.mjs";

const RESULT_CODES = [
  "ok",
  "damaged",
  "not-an-archive",
  "password",
  "too-large",
  "buffer-too-small",
  "bad-argument",
  "io",
  "no-memory",
];
const QV_MAX_ORIGINAL_SIZE = 2147483647;
/** The bytes probeHead needs: the largest header and the size prefix. */
export const QV_PROBE_HEAD_SIZE = 52;

// The record slots of qv_glue.cpp, in its order.
const F = {
  version: 0,
  confidence: 1,
  protected: 2,
  originalSize: 3,
  attributes: 4,
  dosDateTime: 5,
  headerSize: 6,
  codedLow: 7,
  codedHigh: 8,
  damage: 9,
  bytesOut: 10,
  nameSize: 11,
};
const NAME_BYTES = 13;
// qvw_extract's modes (qv_glue.cpp).
const MODE = { restore: 0, test: 1, verify: 2 };
const NAME_UTF8_BYTES = 40;

/** An error of the library: `code` says which, `detail` what exactly. */
export class QvError extends Error {
  constructor(code, detail, message, info) {
    super(message || detail || code);
    this.name = "QvError";
    this.code = code;
    this.detail = detail || "";
    if (info) this.info = info;
  }
}

let compiled = null;

async function wasmBytes(url) {
  if (url.protocol === "file:") {
    const { readFile } = await import("node:fs/promises");
    return readFile(url);
  }
  const response = await fetch(url);
  if (!response.ok) throw new Error(`cannot load ${url}: ${response.status}`);
  return response.arrayBuffer();
}

/** Compiles the module once (later calls reuse it) and makes an instance. */
export async function loadQv({ wasmUrl, recycleAbove = 32 << 20 } = {}) {
  if (!compiled) {
    const url = wasmUrl ? new URL(wasmUrl, import.meta.url) : new URL("./qv.wasm", import.meta.url);
    compiled = WebAssembly.compile(await wasmBytes(url));
  }
  return new Qv(await compiled, recycleAbove);
}

// One instance of the compiled module with the glue's two callbacks wired
// to whatever call is running.
function instantiate(wasmModule) {
  const engine = {
    qvSink: () => {},
    qvProgress: () => {},
    instantiateWasm(imports, receive) {
      const instance = new WebAssembly.Instance(wasmModule, imports);
      receive(instance, wasmModule);
      return instance.exports;
    },
  };
  createQvEngine(engine);
  return engine;
}

// Output blocks as the library hands them out, joined at the end (into a
// buffer of the announced size when it is known).
// (A header's size is taken for the buffer only up to PREALLOCATE_LIMIT:
// beyond that blocks are kept apart and joined once the stream has proved
// itself, so a damaged header cannot make a large buffer by itself.)
const PREALLOCATE_LIMIT = 256 << 20;

class Collector {
  constructor(engine, expected) {
    this.engine = engine;
    this.parts = [];
    this.length = 0;
    this.whole = expected > 0 && expected <= PREALLOCATE_LIMIT ? new Uint8Array(expected) : null;
  }
  take(pointer, size) {
    const block = this.engine.HEAPU8.subarray(pointer, pointer + size);
    if (this.whole && this.length + size <= this.whole.length) {
      this.whole.set(block, this.length);
    } else {
      if (this.whole) {
        this.parts.push(this.whole.subarray(0, this.length));
        this.whole = null;
      }
      this.parts.push(block.slice());
    }
    this.length += size;
  }
  bytes() {
    if (this.whole) return this.whole.length === this.length ? this.whole : this.whole.slice(0, this.length);
    const out = new Uint8Array(this.length);
    let at = 0;
    for (const part of this.parts) {
      out.set(part, at);
      at += part.length;
    }
    return out;
  }
}

function asBytes(bytes, what) {
  if (bytes instanceof Uint8Array) return bytes;
  if (bytes instanceof ArrayBuffer) return new Uint8Array(bytes);
  if (ArrayBuffer.isView(bytes)) return new Uint8Array(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  throw new QvError("bad-argument", `${what} must be a Uint8Array, an ArrayBuffer or a typed array`);
}

// A DOS TimeStamp word as a local Date; null for 0 or no valid date.
export function dosDateTimeToDate(word) {
  if (!word) return null;
  const time = word & 0xffff;
  const date = word >>> 16;
  const [year, month, day] = [1980 + (date >>> 9), (date >>> 5) & 15, date & 31];
  const [hour, minute, second] = [time >>> 11, (time >>> 5) & 63, (time & 31) * 2];
  const d = new Date(year, month - 1, day, hour, minute, second);
  const valid =
    month >= 1 && month <= 12 && d.getDate() === day && d.getMonth() === month - 1 && hour < 24 && minute < 60 && second < 60;
  return valid ? d : null;
}

// A local Date as a DOS TimeStamp word (seconds rounded down to even); 0
// outside 1980 to 2107.
export function dateToDosDateTime(date) {
  const d = date instanceof Date ? date : new Date(date);
  const year = d.getFullYear();
  if (Number.isNaN(year) || year < 1980 || year > 2107) return 0;
  const dosDate = ((year - 1980) << 9) | ((d.getMonth() + 1) << 5) | d.getDate();
  const dosTime = (d.getHours() << 11) | (d.getMinutes() << 5) | (d.getSeconds() >>> 1);
  return ((dosDate << 16) | dosTime) >>> 0;
}

class Qv {
  constructor(wasmModule, recycleAbove) {
    this.wasmModule = wasmModule;
    this.recycleAbove = recycleAbove;
    this.engine = instantiate(wasmModule);
    this.libraryVersion = this.engine.UTF8ToString(this.engine._qv_version_string());
  }

  /** The size of the module's memory now (it grows, and starts afresh after a large input). */
  get memoryBytes() {
    return this.engine.HEAPU8.length;
  }

  // Runs `body` with these blocks in the module's memory: `bytes` (copied
  // in), the field record and the name buffers, and strings as
  // NUL-terminated byte strings.  Frees all of them afterwards, and swaps
  // in a fresh instance after a large input.
  call({ bytes = null, strings = [], onProgress = null }, body) {
    const e = this.engine;
    const blocks = [];
    const alloc = (size) => {
      const p = e._malloc(Math.max(size, 1));
      if (!p) throw new QvError("no-memory", `${size} bytes do not fit in the module's memory`);
      blocks.push(p);
      return p;
    };
    try {
      const input = bytes ? alloc(bytes.length) : 0;
      if (bytes) e.HEAPU8.set(bytes, input);
      const stringPointers = strings.map((s) => {
        if (s === null || s === undefined) return 0;
        const p = alloc(s.length + 1);
        e.HEAPU8.set(s, p);
        e.HEAPU8[p + s.length] = 0;
        return p;
      });
      const fields = alloc(4 * 16);
      const names = alloc(NAME_BYTES + NAME_UTF8_BYTES);
      e.HEAP32.fill(0, fields >> 2, (fields >> 2) + 16);
      e.qvProgress = onProgress ? (done, total) => onProgress({ done, total }) : () => {};
      return body({ e, input, size: bytes ? bytes.length : 0, strings: stringPointers, fields, names, alloc });
    } catch (error) {
      // JavaScript's own limits (an output too large for one buffer).
      if (error instanceof RangeError) throw new QvError("no-memory", error.message);
      // A trap (the C++ inside aborts when memory runs out): this instance
      // is done for, and the next call gets a fresh one.
      if (error instanceof WebAssembly.RuntimeError) {
        blocks.length = 0;
        this.engine = instantiate(this.wasmModule);
        throw new QvError("no-memory", `the module stopped: ${error.message}`);
      }
      throw error;
    } finally {
      for (const p of blocks) e._free(p);
      e.qvSink = () => {};
      e.qvProgress = () => {};
      if (bytes && bytes.length > this.recycleAbove) this.engine = instantiate(this.wasmModule);
    }
  }

  // The QvError of a result, with the archive's fields when the library
  // recognised it (a record with a version).
  error(result, record = null) {
    const e = this.engine;
    const code = RESULT_CODES[result] || "internal";
    const text = e.UTF8ToString(e._qv_result_string(result));
    const recognised = record && e.HEAP32[(record.fields >> 2) + F.version] !== 0;
    const info = recognised ? this.info(e, record.fields, record.names) : undefined;
    if (code === "damaged") {
      const detail = e.UTF8ToString(e._qv_damage_string(e.HEAP32[(record.fields >> 2) + F.damage]));
      return new QvError(code, detail, `${text}: ${detail}`, info);
    }
    return new QvError(code, text, text, info);
  }

  fail(result, record = null) {
    throw this.error(result, record);
  }

  // The archive's fields from a record the glue filled.
  info(e, fields, names) {
    const f = (i) => e.HEAP32[(fields >> 2) + i];
    // Every byte of the stored name, a NUL among them too: it is judged whole.
    const rawName = e.HEAPU8.slice(names, names + f(F.nameSize));
    const dosDateTime = f(F.dosDateTime) >>> 0;
    return {
      version: e.UTF8ToString(e._qv_version_name(f(F.version))),
      name: e.UTF8ToString(names + NAME_BYTES, NAME_UTF8_BYTES),
      rawName,
      protected: f(F.protected) !== 0,
      originalSize: f(F.originalSize),
      codedSize: (f(F.codedLow) >>> 0) + (f(F.codedHigh) >>> 0) * 2 ** 32,
      headerSize: f(F.headerSize),
      attributes: f(F.attributes),
      dosDateTime,
      date: dosDateTimeToDate(dosDateTime),
      confidence: f(F.confidence) === 2 ? "sure" : "likely",
    };
  }

  /** The version and fields of an archive (header and size prefix only). */
  probe(bytes) {
    bytes = asBytes(bytes, "the archive");
    return this.call({ bytes }, ({ e, input, size, fields, names }) => {
      const r = e._qvw_probe(input, size, fields, names);
      if (r !== 0) this.fail(r, { fields, names });
      return this.info(e, fields, names);
    });
  }

  /**
   * The same from the first bytes of an archive (at least QV_PROBE_HEAD_SIZE,
   * or the whole archive when it is shorter) and its whole length: a listing
   * reads a few bytes of each file, not all of it.
   */
  probeHead(head, archiveSize) {
    head = asBytes(head, "the head");
    return this.call({ bytes: head }, ({ e, input, size, fields, names }) => {
      const r = e._qvw_probe_head(input, size, archiveSize, fields, names);
      if (r !== 0) this.fail(r, { fields, names });
      return this.info(e, fields, names);
    });
  }

  // Decodes the archive: MODE.restore collects the stored file, the others
  // only check it (MODE.verify without the password).  Damage found while
  // restoring carries what decoded before it as error.salvaged.
  decode(bytes, password, mode, onProgress) {
    bytes = asBytes(bytes, "the archive");
    const secret = password === undefined || password === null ? null : this.textBytes(password);
    return this.call({ bytes, strings: [secret], onProgress }, ({ e, input, size, strings, fields, names }) => {
      // The header's size, for the output buffer; the extraction itself
      // judges the archive (and salvages what it can when it is damaged).
      const probe = e._qvw_probe(input, size, fields, names);
      const expected = probe === 0 && mode === MODE.restore ? e.HEAP32[(fields >> 2) + F.originalSize] : 0;
      const collector = new Collector(e, expected);
      e.qvSink = (p, n) => collector.take(p, n);
      const r = e._qvw_extract(input, size, strings[0], mode, fields, names);
      if (r !== 0) {
        const error = this.error(r, { fields, names });
        if (error.code === "damaged" && mode === MODE.restore) error.salvaged = collector.bytes();
        throw error;
      }
      return { info: this.info(e, fields, names), data: mode === MODE.restore ? collector.bytes() : null };
    });
  }

  /** The stored file; a protected archive needs its password. */
  extract(bytes, password, { onProgress } = {}) {
    return this.decode(bytes, password, MODE.restore, onProgress).data;
  }

  /** Decodes the whole stream and writes nothing: the fields when it is sound. */
  test(bytes, password, { onProgress } = {}) {
    return this.decode(bytes, password, MODE.test, onProgress).info;
  }

  /**
   * Checks the whole stream without the password (the password guards
   * restoring only; the coded data are not encrypted): the fields when it
   * is sound.
   */
  verify(bytes, { onProgress } = {}) {
    return this.decode(bytes, null, MODE.verify, onProgress).info;
  }

  /** A new archive around `bytes`, byte for byte what qv_archive_create makes. */
  create(bytes, { name, version = "2.06", password, attributes = 0x20, dosDateTime, onProgress } = {}) {
    bytes = asBytes(bytes, "the file");
    if (bytes.length > QV_MAX_ORIGINAL_SIZE) throw new QvError("too-large", "a stored file is at most 2 GiB - 1 bytes");
    const v = this.versionNumber(version);
    const stored = this.storedName(name);
    const secret = password ? this.textBytes(password) : null;
    const when = dosDateTime === undefined ? dateToDosDateTime(new Date()) : dosDateTime >>> 0;
    return this.call({ bytes, strings: [stored, secret], onProgress }, ({ e, input, size, strings }) => {
      const collector = new Collector(e, 0);
      e.qvSink = (p, n) => collector.take(p, n);
      const r = e._qvw_create(v, strings[0], strings[1], attributes & 0xffff, when, input, size);
      if (r !== 0) this.fail(r);
      return collector.bytes();
    });
  }

  /** The upgrade: a header of `version` before the archive's own coded stream. */
  reheader(bytes, version, { password, newPassword, attributes, dosDateTime } = {}) {
    bytes = asBytes(bytes, "the archive");
    const v = this.versionNumber(version);
    const secret = password === undefined || password === null ? null : this.textBytes(password);
    // Before the call: the old archive's fields decide the new header's
    // defaults (a 2.06 archive keeps its attributes, date and password).
    const old = this.probe(bytes);
    const keep = old.version === "2.06";
    const fresh = v === 3 ? (newPassword !== undefined ? newPassword : old.protected ? password : null) : null;
    const newSecret = fresh ? this.textBytes(fresh) : null;
    const attrs = attributes !== undefined ? attributes : keep ? old.attributes : 0x20;
    const when = dosDateTime !== undefined ? dosDateTime >>> 0 : keep ? old.dosDateTime : dateToDosDateTime(new Date());
    return this.call({ bytes, strings: [secret, newSecret] }, ({ e, input, size, strings, fields, names, alloc }) => {
      const capacity = size + 48;
      const out = alloc(capacity);
      const r = e._qvw_reheader(input, size, strings[0], v, strings[1], attrs & 0xffff, when, out, capacity, fields, names);
      if (r !== 0) this.fail(r, { fields, names });
      const n = e.HEAP32[(fields >> 2) + F.bytesOut];
      return e.HEAPU8.slice(out, out + n);
    });
  }

  /** The DOS form of a host file name: the stored name a new archive gets. */
  dosName(hostName) {
    const raw = this.dosNameBytes(hostName);
    return { name: raw.text, changed: raw.changed };
  }

  /** What a stored name (CP437 bytes) is restored as, or why it is refused. */
  restoredName(stored) {
    stored = asBytes(stored, "the stored name");
    return this.call({ bytes: stored }, ({ e, input, size, names }) => {
      const verdict = e._qvw_restored_name(input, size, names);
      const refused = e._qv_name_refused(verdict) !== 0;
      return {
        name: refused ? "" : e.UTF8ToString(names + NAME_BYTES, NAME_UTF8_BYTES),
        refused,
        reason: e.UTF8ToString(e._qv_name_verdict_string(verdict)),
      };
    });
  }

  versionNumber(version) {
    const text = new TextEncoder().encode(String(version));
    const n = this.call({ strings: [text] }, ({ e, strings }) => e._qv_version_from_name(strings[0]));
    if (n < 1) throw new QvError("bad-argument", `unknown version ${JSON.stringify(version)} (2.04, 2.04B or 2.06)`);
    return n;
  }

  // A name given as bytes is stored as it is; a string takes its DOS form.
  storedName(name) {
    if (name instanceof Uint8Array) return name;
    if (typeof name !== "string" || name === "") throw new QvError("bad-argument", "a new archive needs a name");
    return this.dosNameBytes(name);
  }

  // The library's DOS form of a host name, as CP437 bytes (with `changed`).
  dosNameBytes(name) {
    const utf8 = new TextEncoder().encode(String(name));
    return this.call({ bytes: utf8 }, ({ e, input, size, names, alloc }) => {
      const changed = alloc(4);
      const r = e._qvw_dos_name(input, size, names, changed);
      if (r !== 0) this.fail(r);
      const raw = e.HEAPU8.slice(names, names + e.HEAPU8.indexOf(0, names) - names);
      raw.changed = e.HEAP32[changed >> 2] !== 0;
      raw.text = e.UTF8ToString(names + NAME_BYTES, NAME_UTF8_BYTES);
      return raw;
    });
  }

  // Text typed by a person (a password) as CP437 bytes, as the archives
  // hold it; bytes are taken as they are.
  textBytes(text) {
    if (text instanceof Uint8Array) return text;
    const utf8 = new TextEncoder().encode(String(text));
    return this.call({ bytes: utf8 }, ({ e, input, size, alloc }) => {
      const out = alloc(size + 1);
      const n = e._qvw_text_to_cp437(input, size, out);
      if (n < 0) throw new QvError("bad-argument", "the text cannot be converted");
      return e.HEAPU8.slice(out, out + n);
    });
  }
}

/**
 * The same calls in a worker, one at a time, as promises.  Each call takes
 * an `onProgress({done, total})` option, and the worker also dispatches a
 * "progress" event ({detail: {op, done, total}}) for every report.  After a
 * call on more than `recycleAbove` bytes the worker is ended (and started
 * again by the next call), so its memory goes back to the system.
 */
export function openQvWorker({ recycleAbove = 32 << 20 } = {}) {
  return new QvWorker(recycleAbove);
}

async function startWorker(onMessage) {
  const url = new URL("./qv-worker.mjs", import.meta.url);
  if (url.protocol === "file:") {
    const { Worker } = await import("node:worker_threads");
    const worker = new Worker(url);
    worker.on("message", onMessage);
    worker.on("error", (error) => onMessage({ type: "crashed", message: String(error.message || error) }));
    return { post: (m, transfer) => worker.postMessage(m, transfer), end: () => worker.terminate() };
  }
  const worker = new Worker(url, { type: "module" });
  worker.onmessage = (event) => onMessage(event.data);
  worker.onerror = (event) => onMessage({ type: "crashed", message: event.message || "the worker failed" });
  return { post: (m, transfer) => worker.postMessage(m, transfer), end: () => worker.terminate() };
}

class QvWorker extends EventTarget {
  constructor(recycleAbove) {
    super();
    this.recycleAbove = recycleAbove;
    this.worker = null;
    this.pending = new Map();
    this.nextId = 1;
    this.queue = Promise.resolve();
  }

  async ensure() {
    if (this.worker) return this.worker;
    let ready;
    const started = new Promise((resolve, reject) => (ready = { resolve, reject }));
    const worker = await startWorker((m) => {
      if (m.type === "ready") return ready.resolve();
      if (m.type === "failed" || m.type === "crashed") {
        ready.reject(new QvError("internal", m.message));
        for (const job of this.pending.values()) job.reject(new QvError("internal", m.message));
        this.pending.clear();
        this.worker = null;
        return;
      }
      const job = this.pending.get(m.id);
      if (!job) return;
      if (m.type === "progress") {
        job.onProgress?.({ done: m.done, total: m.total });
        this.dispatchEvent(new CustomEvent("progress", { detail: { op: job.op, done: m.done, total: m.total } }));
      } else {
        this.pending.delete(m.id);
        if (m.type === "done") job.resolve(m.result);
        else job.reject(Object.assign(new QvError(m.error.code, m.error.detail, m.error.message, m.error.info), m.error.extra));
      }
    });
    this.worker = worker;
    await started;
    return worker;
  }

  // One call at a time.  The input is copied to the worker (only the bytes
  // it views, not the whole buffer behind them), so the caller's bytes stay
  // usable; with `transfer` the input's buffer moves to the worker instead,
  // without a copy, and is unusable here afterwards.
  run(op, args, size, onProgress, transfer = false) {
    const input = args[0];
    const whole = input instanceof Uint8Array && input.byteOffset === 0 && input.byteLength === input.buffer.byteLength;
    if (input instanceof Uint8Array && !(transfer && whole)) args = [input.slice(), ...args.slice(1)];
    const job = this.queue.then(async () => {
      const worker = await this.ensure();
      const id = this.nextId++;
      try {
        return await new Promise((resolve, reject) => {
          this.pending.set(id, { op, resolve, reject, onProgress });
          worker.post({ id, op, args }, args[0] instanceof Uint8Array ? [args[0].buffer] : []);
        });
      } finally {
        if (size > this.recycleAbove) this.close();
      }
    });
    this.queue = job.catch(() => {});
    return job;
  }

  probe(bytes) {
    const b = asBytes(bytes, "the archive");
    return this.run("probe", [b], 0);
  }
  test(bytes, password, { onProgress, transfer } = {}) {
    const b = asBytes(bytes, "the archive");
    return this.run("test", [b, password], b.length, onProgress, transfer);
  }
  extract(bytes, password, { onProgress, transfer } = {}) {
    const b = asBytes(bytes, "the archive");
    return this.run("extract", [b, password], b.length, onProgress, transfer);
  }
  verify(bytes, { onProgress, transfer } = {}) {
    const b = asBytes(bytes, "the archive");
    return this.run("verify", [b], b.length, onProgress, transfer);
  }
  create(bytes, options = {}) {
    const b = asBytes(bytes, "the file");
    const { onProgress, transfer, ...rest } = options;
    return this.run("create", [b, rest], b.length, onProgress, transfer);
  }
  reheader(bytes, version, options = {}) {
    const b = asBytes(bytes, "the archive");
    const { transfer, ...rest } = options;
    return this.run("reheader", [b, version, rest], b.length, null, transfer);
  }
  dosName(name) {
    return this.run("dosName", [name], 0);
  }

  /** Ends the worker; a later call starts a new one. */
  close() {
    if (this.worker) this.worker.end();
    this.worker = null;
  }
}
