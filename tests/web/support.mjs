// What the web tests share: where the built site and the test data are,
// and the data themselves (the shared vectors, the programs' archives).
import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";

// The fixtures' dates are local times made in UTC (fixtures/make.sh).
process.env.TZ = "UTC";

export const repo = new URL("../../", import.meta.url);
export const site = new URL(process.env.QV_WEB_SITE ? `file://${process.env.QV_WEB_SITE}/` : "build-web/site/", repo);
export const sitePath = fileURLToPath(site);
export const fixtures = new URL("tests/web/fixtures/", repo);

export function fixture(name) {
  return new Uint8Array(readFileSync(new URL(name, fixtures)));
}

// The stored file of every fixture archive.
export const report = fixture("report-final.txt");

// 2024-03-05 14:30:22, the fixtures' file time, as a DOS TimeStamp word.
export const reportTime = new Date(2024, 2, 5, 14, 30, 22);
export const reportDosTime = ((((2024 - 1980) << 9) | (3 << 5) | 5) << 16) | ((14 << 11) | (30 << 5) | (22 >> 1));

// The vectors: [label, input bytes, expected coded stream].
export function vectors() {
  const data = new URL("tests/data/vectors/", repo);
  const lines = readFileSync(new URL("streams.tsv", data), "utf8").trim().split("\n").slice(1);
  return lines.map((line) => {
    const [input, , , , , hex] = line.split("\t");
    if (input.startsWith("inline:")) {
      const [label, inputHex] = input.slice(7).split("=");
      return [label, Buffer.from(inputHex, "hex"), Buffer.from(hex, "hex")];
    }
    const file = input.split("/").pop();
    const source = input.startsWith("corpus/") ? new URL(`tests/data/corpus/${file}`, repo) : new URL(file, data);
    return [file, readFileSync(source), readFileSync(new URL(`streams/${file}.stream`, data))];
  });
}

// A Rev B header (signature "QV", the stored name, the size) in front of a
// coded stream: the vectors as archives the module has not made itself.
export function revB(name, size, stream) {
  const header = new Uint8Array(20);
  header.set([2, 0x51, 0x56, name.length], 0);
  header.set(new TextEncoder().encode(name), 4);
  new DataView(header.buffer).setInt32(16, size, true);
  const out = new Uint8Array(20 + stream.length);
  out.set(header);
  out.set(stream, 20);
  return out;
}

// Bytes that code neither trivially nor not at all: words from a small
// vocabulary in a seeded order, with numbers between.
export function textOf(size, seed = 1) {
  const words = ["sheep", "kelpie", "gate", "pen", "fold", "handler", "whistle", "meadow", "collie", "drive"];
  const out = new Uint8Array(size);
  let x = seed >>> 0 || 1;
  let at = 0;
  while (at < size) {
    x ^= x << 13;
    x >>>= 0;
    x ^= x >>> 17;
    x ^= x << 5;
    x >>>= 0;
    const piece = (x & 7) === 0 ? `${x % 10007} ` : `${words[x % words.length]}${x & 16 ? "\n" : " "}`;
    for (let i = 0; i < piece.length && at < size; i++) out[at++] = piece.charCodeAt(i);
  }
  return out;
}
