// The WebAssembly module in Node: every call against the shared vectors and
// against archives made by the native programs (fixtures/make.sh), every
// error code, the worker with its progress, and the module's memory.
import assert from "node:assert/strict";
import { describe, test, before, after } from "node:test";

import { fixture, report, reportDosTime, reportTime, revB, site, textOf, vectors } from "./support.mjs";

const { loadQv, openQvWorker, QvError, dosDateTimeToDate, dateToDosDateTime } = await import(new URL("qv.mjs", site));

let qv;
before(async () => {
  qv = await loadQv();
});

function assertQvError(call, code, detail) {
  assert.throws(call, (error) => {
    assert.ok(error instanceof QvError, `${error} is a QvError`);
    assert.equal(error.code, code);
    if (detail !== undefined) assert.equal(error.detail, detail);
    return true;
  });
}

// The programs' archives of report-final.txt, and what each holds.
const ARCHIVES = [
  // file, version, confidence, stored name, header size, protected, password, attributes, dated
  ["v206.QVP", "2.06", "sure", "REPORT-F.TXT", 48, false, null, 0x20, true],
  ["v206-kelpie.QVP", "2.06", "sure", "REPORT-F.TXT", 48, true, "kelpie", 0x20, true],
  ["qvpack-collie.QVP", "2.06", "sure", "NOTES.TXT", 48, true, "collie", 0x20, true],
  ["rev206.QVP", "2.06", "sure", "REPORT-F.TXT", 48, false, null, 0x20, false],
  ["v204b.QVP", "2.04B", "sure", "REPORT-F.TXT", 20, false, null, 0, false],
  ["rev204b.QVP", "2.04B", "sure", "REPORT-F.TXT", 20, false, null, 0, false],
  ["v204.QVP", "2.04", "likely", "REPORT-F.TXT", 17, false, null, 0, false],
];

describe("the programs' archives", () => {
  test("probe tells every version and its fields", () => {
    for (const [file, version, confidence, name, headerSize, isProtected, , attributes, dated] of ARCHIVES) {
      const bytes = fixture(file);
      const info = qv.probe(bytes);
      assert.equal(info.version, version, file);
      assert.equal(info.confidence, confidence, file);
      assert.equal(info.name, name, file);
      assert.deepEqual([...info.rawName], [...new TextEncoder().encode(name)], file);
      assert.equal(info.protected, isProtected, file);
      assert.equal(info.originalSize, report.length, file);
      assert.equal(info.headerSize, headerSize, file);
      assert.equal(info.codedSize, bytes.length - headerSize, file);
      assert.equal(info.attributes, attributes, file);
      if (dated) {
        assert.equal(info.dosDateTime, reportDosTime, file);
        assert.equal(info.date.getTime(), reportTime.getTime(), file);
      } else if (version !== "2.06") {
        assert.equal(info.dosDateTime, 0, file);
        assert.equal(info.date, null, file);
      }
      // The head alone says the same.
      assert.deepEqual(qv.probeHead(bytes.subarray(0, 52), bytes.length), info, file);
    }
  });

  test("extract and test restore the stored file of every version", () => {
    for (const [file, , , , , , password] of ARCHIVES) {
      const bytes = fixture(file);
      assert.deepEqual(qv.extract(bytes, password), report, file);
      assert.equal(qv.test(bytes, password).originalSize, report.length, file);
    }
  });

  test("a protected archive needs its whole password", () => {
    const bytes = fixture("v206-kelpie.QVP");
    for (const wrong of [undefined, null, "", "kelpi", "kelpies", "KELPIE"]) {
      assertQvError(() => qv.extract(bytes, wrong), "password");
      assertQvError(() => qv.test(bytes, wrong), "password");
    }
    assert.deepEqual(qv.extract(bytes, "kelpie"), report);
    // An unprotected archive ignores a password.
    assert.deepEqual(qv.extract(fixture("v206.QVP"), "anything"), report);
  });

  test("verify checks a protected archive's data without its password", () => {
    for (const file of ["v206-kelpie.QVP", "qvpack-collie.QVP", "v204.QVP"]) {
      assert.equal(qv.verify(fixture(file)).originalSize, report.length, file);
    }
    assertQvError(() => qv.verify(fixture("v206-kelpie.QVP").subarray(0, 1000)), "damaged", "cut short");
  });

  test("create writes the programs' bytes for the same fields", () => {
    const cases = [
      ["v206.QVP", { name: "report-final.txt", version: "2.06", dosDateTime: reportDosTime }],
      ["v206-kelpie.QVP", { name: "report-final.txt", password: "kelpie", dosDateTime: reportDosTime }],
      ["qvpack-collie.QVP", { name: "NOTES.TXT", password: "collie", attributes: 0x20, dosDateTime: reportDosTime }],
      ["v204b.QVP", { name: "report-final.txt", version: "2.04B" }],
      ["v204b.QVP", { name: "report-final.txt", version: "2.04b" }],
      ["v204.QVP", { name: "report-final.txt", version: "2.04" }],
      // A name given as bytes is stored as it is.
      ["v204.QVP", { name: new TextEncoder().encode("REPORT-F.TXT"), version: "2.04" }],
    ];
    for (const [file, options] of cases) {
      assert.deepEqual(qv.create(report, options), fixture(file), `${file} ${JSON.stringify(options)}`);
    }
  });

  test("reheader puts another version's header before the same stream", () => {
    const cases = [
      // from, to, options, expected
      ["v204.QVP", "2.06", { attributes: 0x20, dosDateTime: reportDosTime }, "v206.QVP"],
      ["v204b.QVP", "2.06", { attributes: 0x20, dosDateTime: reportDosTime }, "v206.QVP"],
      ["v206.QVP", "2.04B", {}, "v204b.QVP"],
      ["v206.QVP", "2.04", {}, "v204.QVP"],
      ["v206-kelpie.QVP", "2.04B", { password: "kelpie" }, "v204b.QVP"],
      // A protected 2.06 archive stays protected by the same password.
      ["v206-kelpie.QVP", "2.06", { password: "kelpie" }, "v206-kelpie.QVP"],
      // A 2.06 archive keeps its own attributes and date.
      ["v206.QVP", "2.06", {}, "v206.QVP"],
    ];
    for (const [from, to, options, expected] of cases) {
      assert.deepEqual(qv.reheader(fixture(from), to, options), fixture(expected), `${from} to ${to}`);
    }
    assertQvError(() => qv.reheader(fixture("v206-kelpie.QVP"), "2.06"), "password");
    assertQvError(() => qv.reheader(fixture("v206.QVP"), "2.07"), "bad-argument");
  });
});

describe("the shared vectors", () => {
  const all = vectors();

  test("create codes every vector into its expected stream", () => {
    for (const [label, input, stream] of all) {
      const archive = qv.create(input, { name: "VECTOR.BIN", dosDateTime: reportDosTime });
      assert.equal(archive.length, 48 + stream.length, label);
      assert.ok(Buffer.from(archive.subarray(48)).equals(stream), `${label}: the coded stream`);
      const info = qv.probe(archive);
      assert.equal(info.originalSize, input.length, label);
      assert.equal(info.codedSize, stream.length, label);
    }
  });

  test("extract decodes every expected stream behind a Rev B header", () => {
    for (const [label, input, stream] of all) {
      const archive = revB("VECTOR.BIN", input.length, stream);
      assert.ok(Buffer.from(qv.extract(archive)).equals(input), label);
    }
  });
});

describe("names", () => {
  test("dosName gives the DOS form a new archive stores", () => {
    const cases = [
      // host name, stored name, changed beyond case
      ["report-final.txt", "REPORT-F.TXT", true],
      ["notes.txt", "NOTES.TXT", false],
      ["README", "README", false],
      ["a b+c.txt", "A_B_C.TXT", true],
      ["archive.tar.gz", "ARCHIVE_.GZ", true],
      ["Übersicht.doc", "ÜBERSICH.DOC", true],
    ];
    for (const [host, stored, changed] of cases) {
      assert.deepEqual(qv.dosName(host), { name: stored, changed }, host);
    }
    // create stores the same name.
    assert.equal(qv.probe(qv.create(report, { name: "a b+c.txt" })).name, "A_B_C.TXT");
  });

  test("restoredName judges a stored name before a file is written under it", () => {
    const bytes = (text) => new TextEncoder().encode(text);
    assert.deepEqual(qv.restoredName(bytes("NOTES.TXT")), { name: "NOTES.TXT", refused: false, reason: "kept" });
    const cut = qv.restoredName(bytes("C:\\DOS\\A.TXT"));
    assert.equal(cut.name, "A.TXT");
    assert.equal(cut.refused, false);
    for (const refused of [bytes(""), bytes(" "), bytes(".."), new Uint8Array([0x41, 0x07])]) {
      assert.equal(qv.restoredName(refused).refused, true, JSON.stringify([...refused]));
    }
    // A stored name holding a NUL comes whole in rawName, so it is refused, not cut to "AB".
    const archive = revB("AB\0CD.TXT", report.length, fixture("v204b.QVP").subarray(20));
    for (const info of [qv.probe(archive), qv.probeHead(archive.subarray(0, 52), archive.length)]) {
      assert.deepEqual([...info.rawName], [...bytes("AB\0CD.TXT")]);
      assert.equal(qv.restoredName(info.rawName).refused, true);
    }
  });
});

describe("errors", () => {
  const good = fixture("v206.QVP");
  const damagedPrefix = good.slice();
  new DataView(damagedPrefix.buffer).setInt32(48, report.length + 1, true);

  test("each failure is a QvError with its code and detail", () => {
    const cases = [
      ["an archive cut in its stream", () => qv.extract(good.subarray(0, good.length - 200)), "damaged", "cut short"],
      ["a size prefix that disagrees", () => qv.extract(damagedPrefix), "damaged", "size prefix disagrees with the header"],
      ["a cut archive, tested", () => qv.test(good.subarray(0, 600)), "damaged", "cut short"],
      ["no bytes", () => qv.probe(new Uint8Array(0)), "not-an-archive"],
      ["a text file", () => qv.probe(report), "not-an-archive"],
      ["a text file, extracted", () => qv.extract(report), "not-an-archive"],
      ["no password", () => qv.extract(fixture("v206-kelpie.QVP")), "password"],
      ["an unknown version", () => qv.create(report, { name: "A.TXT", version: "2.05" }), "bad-argument"],
      ["no name", () => qv.create(report, {}), "bad-argument"],
      ["a control code in the name", () => qv.create(report, { name: new Uint8Array([0x41, 0x01]) }), "bad-argument"],
      ["a password with 2.04", () => qv.create(report, { name: "A.TXT", version: "2.04", password: "x" }), "bad-argument"],
      ["not bytes", () => qv.probe("QV2"), "bad-argument"],
      ["a head too short", () => qv.probeHead(good.subarray(0, 10), good.length), "bad-argument"],
    ];
    for (const [what, call, code, detail] of cases) {
      try {
        call();
        assert.fail(`${what}: no error`);
      } catch (error) {
        assert.ok(error instanceof QvError, `${what}: ${error}`);
        assert.equal(error.code, code, what);
        if (detail !== undefined) assert.equal(error.detail, detail, what);
        assert.ok(error.message.length > 0, what);
      }
    }
  });

  test("a damaged archive gives up what decoded before the damage", () => {
    for (const [file, cut] of [["v206.QVP", 1200], ["v204.QVP", 900], ["v206-kelpie.QVP", 1500]]) {
      const password = file.includes("kelpie") ? "kelpie" : undefined;
      try {
        qv.extract(fixture(file).subarray(0, cut), password);
        assert.fail(`${file}: no error`);
      } catch (error) {
        assert.equal(error.code, "damaged", file);
        assert.ok(error.salvaged.length > 0 && error.salvaged.length < report.length, `${file}: ${error.salvaged.length}`);
        assert.deepEqual(error.salvaged, report.subarray(0, error.salvaged.length), file);
      }
    }
    // Damage found before decoding leaves nothing.
    assert.throws(
      () => qv.extract(damagedPrefix),
      (error) => error.code === "damaged" && error.salvaged.length === 0,
    );
  });

  test("a file of 2 GiB or more is too large to store", () => {
    // Never touched, so the pages are never made.
    const huge = new Uint8Array(2 ** 31);
    assertQvError(() => qv.create(huge, { name: "HUGE.BIN" }), "too-large");
  });
});

describe("dates", () => {
  test("DOS date words and Dates convert both ways in local time", () => {
    assert.equal(dateToDosDateTime(reportTime), reportDosTime);
    assert.equal(dosDateTimeToDate(reportDosTime).getTime(), reportTime.getTime());
    // Odd seconds round down; out of range is 0; invalid words are null.
    assert.equal(dateToDosDateTime(new Date(2024, 2, 5, 14, 30, 23)), reportDosTime);
    assert.equal(dateToDosDateTime(new Date(1979, 11, 31)), 0);
    assert.equal(dateToDosDateTime(new Date(2108, 0, 1)), 0);
    for (const word of [0, (((44 << 9) | (2 << 5) | 30) << 16) >>> 0, (((44 << 9) | (13 << 5) | 1) << 16) >>> 0]) {
      assert.equal(dosDateTimeToDate(word), null, word.toString(16));
    }
  });
});

describe("memory", () => {
  test("calls free what they take", () => {
    const archive = qv.create(textOf(1 << 20), { name: "BIG.TXT" });
    qv.extract(archive);
    const settled = qv.memoryBytes;
    for (let i = 0; i < 12; i++) {
      qv.extract(archive);
      qv.test(archive);
      assert.throws(() => qv.extract(archive.subarray(0, 5000)));
    }
    assert.equal(qv.memoryBytes, settled);
  });

  test("after a large input the instance starts afresh", async () => {
    const small = await loadQv({ recycleAbove: 1 << 20 });
    const start = small.memoryBytes;
    const input = textOf(4 << 20, 7);
    const archive = small.create(input, { name: "BIG.TXT" });
    assert.equal(small.memoryBytes, start);
    assert.deepEqual(small.extract(archive), input);
    assert.equal(small.memoryBytes, start);
  });
});

const v206Length = () => fixture("v206.QVP").length;

describe("the worker", () => {
  let worker;
  before(() => {
    worker = openQvWorker({ recycleAbove: 8 << 20 });
  });
  after(() => worker.close());

  test("gives what the calls on this thread give, with progress", async () => {
    const events = [];
    worker.addEventListener("progress", (event) => events.push(event.detail));
    const reports = [];
    const archive = await worker.create(report, {
      name: "report-final.txt",
      dosDateTime: reportDosTime,
      onProgress: (p) => reports.push(p),
    });
    assert.deepEqual(archive, fixture("v206.QVP"));
    assert.deepEqual(reports.at(-1), { done: report.length, total: report.length });
    assert.equal(events.at(-1).op, "create");
    assert.deepEqual(await worker.extract(fixture("v206-kelpie.QVP"), "kelpie"), report);
    assert.equal((await worker.probe(fixture("v204.QVP"))).version, "2.04");
    assert.deepEqual(await worker.reheader(fixture("v206.QVP"), "2.04"), fixture("v204.QVP"));
    assert.deepEqual(await worker.dosName("report-final.txt"), { name: "REPORT-F.TXT", changed: true });
  });

  test("copies a view's bytes, or moves a whole buffer when told", async () => {
    // A view into a larger buffer: only its bytes go, and it stays usable.
    const framed = new Uint8Array(v206Length() + 64);
    framed.set(fixture("v206.QVP"), 32);
    const view = framed.subarray(32, 32 + v206Length());
    assert.deepEqual(await worker.extract(view), report);
    assert.equal(framed.byteLength, v206Length() + 64);
    const moved = fixture("v206.QVP");
    assert.deepEqual(await worker.extract(moved, null, { transfer: true }), report);
    assert.equal(moved.byteLength, 0, "the buffer went to the worker");
  });

  test("rejects with the same QvError", async () => {
    await assert.rejects(worker.extract(fixture("v206-kelpie.QVP"), "wrong"), (e) => e instanceof QvError && e.code === "password");
    await assert.rejects(worker.test(fixture("v206.QVP").subarray(0, 900)), (e) => e.code === "damaged" && e.detail === "cut short");
    await assert.rejects(
      worker.extract(fixture("v206.QVP").subarray(0, 900)),
      (e) => e.code === "damaged" && e.salvaged.length > 0 && Buffer.from(report).subarray(0, e.salvaged.length).equals(e.salvaged),
    );
    assert.equal((await worker.verify(fixture("v206-kelpie.QVP"))).protected, true);
    // and goes on working after an error
    assert.deepEqual(await worker.extract(fixture("v204b.QVP")), report);
  });

  test("a 50 MB file goes round and back", async () => {
    const input = textOf(50_000_000, 3);
    const created = [];
    const archive = await worker.create(input, { name: "big.txt", onProgress: (p) => created.push(p.done) });
    assert.ok(archive.length < input.length / 2, `coded to ${archive.length}`);
    assert.ok(created.length > 10, "progress while coding");
    assert.ok(created.every((d, i) => i === 0 || d >= created[i - 1]), "progress only grows");
    assert.equal(created.at(-1), input.length);
    const info = await worker.test(archive);
    assert.equal(info.originalSize, input.length);
    const restored = await worker.extract(archive);
    assert.equal(restored.length, input.length);
    assert.ok(Buffer.from(restored).equals(Buffer.from(input)), "the restored bytes");
  });
});
