// The WebAssembly module's speed in Node against the native library, in one
// run, on the same inputs:
//
//   scripts/web.sh build && cmake --build build --target libqv_archive_bench
//   node bench/web_bench.mjs [--build build] [--site build-web/site] [--runs 5]
//
// Inputs: every file of tests/data/corpus concatenated (2.5 MB) and a 24 MB
// text made deterministically from the corpus texts (each pass shifted, so
// no pass repeats an earlier one).  For each, create (2.06, as qv.create and
// qv_archive_create) and extract of the result, memory to memory: the
// module's figures include copying the input into its memory and the
// output out, which is what a caller of qv.mjs gets.  Each figure is the
// median of at least --runs runs and 0.5 s; the restored bytes are compared
// with the input.  Prints a Markdown table (input MB/s, 10^6 bytes).
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { cpus, tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";

const repo = fileURLToPath(new URL("../", import.meta.url));
const option = (name, fallback) => {
  const i = process.argv.indexOf(name);
  return i > 0 ? process.argv[i + 1] : fallback;
};
const build = option("--build", join(repo, "build"));
const site = option("--site", join(repo, "build-web/site"));
const runs = Number(option("--runs", "5"));

const { loadQv } = await import(join(site, "qv.mjs"));

function corpus() {
  const dir = join(repo, "tests/data/corpus");
  const names = readdirSync(dir).filter((n) => n !== "README.md").sort();
  return Buffer.concat(names.map((n) => readFileSync(join(dir, n))));
}

function text(size) {
  const dir = join(repo, "tests/data/corpus");
  const sources = ["alice29.txt", "asyoulik.txt", "lcet10.txt", "plrabn12.txt"].map((n) => readFileSync(join(dir, n)));
  const out = Buffer.alloc(size);
  let at = 0;
  for (let pass = 0; at < size; pass++) {
    for (const source of sources) {
      for (let i = 0; i < source.length && at < size; i++) {
        const c = source[i];
        // Letters shifted by the pass number: each pass is new text.
        out[at++] = c >= 97 && c <= 122 ? 97 + ((c - 97 + pass) % 26) : c;
      }
    }
  }
  return out;
}

function medianSeconds(body) {
  const times = [];
  let total = 0;
  while (times.length < runs || total < 0.5) {
    const start = process.hrtime.bigint();
    body();
    const seconds = Number(process.hrtime.bigint() - start) / 1e9;
    times.push(seconds);
    total += seconds;
  }
  times.sort((a, b) => a - b);
  return times[Math.floor(times.length / 2)];
}

const qv = await loadQv({ recycleAbove: Infinity });
const inputs = [
  ["corpus", corpus()],
  ["24 MB text", text(24_000_000)],
];
const scratch = mkdtempSync(join(tmpdir(), "qv-web-bench-"));
const rows = [];
try {
  // One untimed round first: the engine compiles the module's hot code
  // with its optimising tier only once it has run a while.
  qv.extract(qv.create(inputs[0][1], { name: "BENCH.BIN", dosDateTime: 0 }));
  for (const [label, input] of inputs) {
    let archive;
    const create = medianSeconds(() => {
      archive = qv.create(input, { name: "BENCH.BIN", dosDateTime: 0 });
    });
    let back;
    const extract = medianSeconds(() => {
      back = qv.extract(archive);
    });
    if (!Buffer.from(back).equals(input)) throw new Error(`${label}: the module's round trip failed`);
    const file = join(scratch, "input.bin");
    writeFileSync(file, input);
    const native = execFileSync(join(build, "bench/libqv_archive_bench"), ["--runs", String(runs), file], {
      encoding: "utf8",
    })
      .trim()
      .split("\t");
    if (Number(native[2]) !== archive.length) throw new Error(`${label}: the archives differ in size`);
    const mb = input.length / 1e6;
    rows.push([label, input.length, archive.length, mb / create, Number(native[3]), mb / extract, Number(native[4])]);
  }
} finally {
  rmSync(scratch, { recursive: true, force: true });
}

const f = (x) => (x >= 100 ? x.toFixed(0) : x.toFixed(1));
console.log(`Node ${process.version}, ${cpus()[0].model}, ${cpus().length} logical CPUs; median of ${runs}+ runs, one thread.\n`);
console.log("| input | bytes | archive | create MB/s: module / native | extract MB/s: module / native |");
console.log("|---|---:|---:|---:|---:|");
for (const [label, bytes, archive, mc, nc, me, ne] of rows) {
  const ratio = (a, b) => `${((100 * a) / b).toFixed(0)}%`;
  console.log(
    `| ${label} | ${bytes.toLocaleString("en")} | ${archive.toLocaleString("en")} | ${f(mc)} / ${f(nc)} (${ratio(mc, nc)}) | ${f(me)} / ${f(ne)} (${ratio(me, ne)}) |`,
  );
}
