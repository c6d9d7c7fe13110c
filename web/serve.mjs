// Serves a built site on 127.0.0.1 only: node web/serve.mjs SITE [PORT].
//
// A static server with the types a browser needs for the module (.mjs as
// JavaScript, .wasm as application/wasm so it compiles while it loads),
// no directory listings, nothing outside the site (paths are resolved and
// checked against its root).  PORT 0 picks a free port; the address is
// printed as "serving http://127.0.0.1:PORT/" so that a caller can read it.
// Also usable as a module: serve(site, port) resolves to {url, close}.

import { createServer } from "node:http";
import { readFile, stat } from "node:fs/promises";
import { extname, join, normalize, resolve, sep } from "node:path";
import { fileURLToPath } from "node:url";

const TYPES = {
  ".html": "text/html; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".mjs": "text/javascript; charset=utf-8",
  ".wasm": "application/wasm",
  ".png": "image/png",
  ".svg": "image/svg+xml",
  ".ts": "text/plain; charset=utf-8",
  ".json": "application/json",
  ".txt": "text/plain; charset=utf-8",
  ".LICENSE": "text/plain; charset=utf-8",
};

export function serve(site, port = 8080) {
  const root = resolve(site);
  const server = createServer(async (request, response) => {
    try {
      const path = decodeURIComponent(new URL(request.url, "http://127.0.0.1").pathname);
      let file = normalize(join(root, path));
      if (file !== root && !file.startsWith(root + sep)) throw Object.assign(new Error("outside"), { status: 403 });
      if ((await stat(file)).isDirectory()) file = join(file, "index.html");
      const body = await readFile(file);
      response.writeHead(200, {
        "Content-Type": TYPES[extname(file)] || "application/octet-stream",
        "Content-Length": body.length,
        "Cache-Control": "no-cache",
        "X-Content-Type-Options": "nosniff",
      });
      response.end(request.method === "HEAD" ? undefined : body);
    } catch (error) {
      const status = error.status || (error.code === "ENOENT" || error.code === "ENOTDIR" ? 404 : 500);
      response.writeHead(status, { "Content-Type": "text/plain; charset=utf-8" });
      response.end(`${status}\n`);
    }
  });
  return new Promise((resolveServe, reject) => {
    server.once("error", reject);
    server.listen(port, "127.0.0.1", () => {
      const url = `http://127.0.0.1:${server.address().port}/`;
      resolveServe({ url, close: () => new Promise((done) => server.close(done)) });
    });
  });
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const [site = "build-web/site", port = "8080"] = process.argv.slice(2);
  const { url } = await serve(site, Number(port));
  console.log(`serving ${url} (Ctrl-C stops)`);
}
