// The module's calls off the main thread: a Web Worker in a browser, a
// worker thread in Node.
//
// openQvWorker() (in qv.mjs) starts this file and posts one call at a time:
// {id, op, args}.  The worker answers with {id, type: "progress", done,
// total} while the library codes and then {id, type: "done", result} or
// {id, type: "error", error: {code, detail, message}}; result bytes move
// back without a copy (transferred).  The worker holds one module instance,
// which loadQv replaces after a large input, and the client ends the whole
// worker after one, so a large file's memory goes back to the system.

import { loadQv, QvError } from "./qv.mjs";

const port =
  typeof self === "object" && typeof self.postMessage === "function" && typeof window === "undefined"
    ? self
    : (await import("node:worker_threads")).parentPort;

let qv;
try {
  qv = await loadQv();
} catch (error) {
  port.postMessage({ type: "failed", message: String(error.message || error) });
  throw error;
}

const operations = {
  probe: ([bytes]) => qv.probe(bytes),
  test: ([bytes, password], onProgress) => qv.test(bytes, password, { onProgress }),
  extract: ([bytes, password], onProgress) => qv.extract(bytes, password, { onProgress }),
  verify: ([bytes], onProgress) => qv.verify(bytes, { onProgress }),
  create: ([bytes, options], onProgress) => qv.create(bytes, { ...options, onProgress }),
  reheader: ([bytes, version, options]) => qv.reheader(bytes, version, options),
  dosName: ([name]) => qv.dosName(name),
};

function transferables(result) {
  if (result instanceof Uint8Array) return [result.buffer];
  return [];
}

function onMessage(message) {
  const { id, op, args } = message;
  const post = (m, transfer = []) => port.postMessage({ id, ...m }, transfer);
  try {
    const run = operations[op];
    if (!run) throw new QvError("bad-argument", `no such call: ${op}`);
    let last = -1;
    const onProgress = ({ done, total }) => {
      // At most a few hundred messages per call, whatever the size.
      const step = Math.floor((done * 256) / Math.max(total, 1));
      if (step !== last || done === total) {
        last = step;
        post({ type: "progress", done, total });
      }
    };
    const result = run(args, onProgress);
    post({ type: "done", result }, transferables(result));
  } catch (error) {
    const extra = error.salvaged ? { salvaged: error.salvaged } : undefined;
    post(
      {
        type: "error",
        error: {
          code: error.code || "internal",
          detail: error.detail || "",
          message: String(error.message || error),
          info: error.info,
          extra,
        },
      },
      extra ? [extra.salvaged.buffer] : [],
    );
  }
}

if (typeof port.on === "function") port.on("message", onMessage);
else port.onmessage = (event) => onMessage(event.data);
port.postMessage({ type: "ready" });
