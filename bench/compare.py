#!/usr/bin/env python3
"""Benchmark: the QV engine and QVPack against gzip, xz and zstd.

Runs, side by side in one run, on every file of a corpus, on all of them
concatenated, on a 60 MB redundant text, on 60 MB of real C headers and on
a size ladder of the redundant text (100 KB, 1 MB, 10 MB, 100 MB):

  * whole program: `QVPack -c` and `QVPack -e` (one thread) and, when the
    build has it, `qv` (all cores, -T 0) on a file on disk, against
    `gzip -6`, `pigz -6`, `gzip -9`, `xz -6`, `zstd -19` and `zstd -T0 -19`
    compressing the same file (to a file) and decompressing what they wrote
    (`gzip -d`, `pigz -d`, `xz -d`, `zstd -d`); wall time from process start
    to exit, and peak resident memory from `/usr/bin/time -f %M` when it is
    installed.  QVPack's console (its progress and closing lines) goes to
    /dev/null in those runs, which costs nothing; each round also times
    QVPack once more each way with its console into a pipe that the
    benchmark reads, as a terminal's or a log collector's would be, and
    the table shows that beside the rest: the console's cost that
    /dev/null hides.  The ladder runs only the fast ones (QVPack, qv,
    gzip -6, pigz -6), to show that time grows linearly with the size;
  * in process, memory to memory: our engine through its byte channels
    (`qv_bench --tsv`), with zlib's inflate timed in turns with our unpack
    in that same process when qv_bench is built with zlib (zlib1g-dev),
    gzip's deflate through Python's zlib module, xz
    through Python's lzma module, and zstd through its own built-in
    benchmark (`zstd -b19`, which reports the fastest of its runs).

Speeds are input megabytes (10^6 bytes of the original file) per second,
the median of several runs, for both directions.  Tools take turns within
each round, so a disturbance of the machine hits all of them alike.  Every
decompressed result is compared with the original.  The report is Markdown
on standard output, with the ratios against gzip -6 and the whole-program
targets for the concatenated corpus; progress goes to standard error.

The redundant text is made deterministically from the repository's own
sources, manual pages and the text files of the corpus, repeated in an
order shuffled with a fixed seed, each pass with its letters shifted by
the pass number (so xz and zstd cannot code a pass as a copy of an earlier
one), until it has the size wanted; its SHA-256 is printed, so a figure
can be reproduced from the same tree.

The source-code input is real source as people keep it: every regular file
whose name ends in `.h` below `--headers` (default /usr/include), in the
byte order of their paths, concatenated and cut at 60 MB; should those
fall short, the plain text files below `--docs` (default /usr/share/doc:
regular files not ending in .gz, with no zero byte) follow in the same
order.  Which files a machine has depends on its installed packages, so
the report prints the rule, the file count and the SHA-256 of what was
measured; bench/source-input.md keeps the rule and the digest of the
machine the figures in the README come from.  Its first 100 KB, 1 MB and
10 MB make a second size ladder.

Usage:
  python3 bench/compare.py --build BUILD_DIR [--corpus DIR] [--runs N]
                           [--big-runs N] [--only whole|inprocess]
                           [--files NAME...] [--no-big] [--no-ladder]
                           [--headers DIR] [--docs DIR] [--no-source]

BUILD_DIR is a configured and built tree (Release or RelWithDebInfo) that
holds pack/QVPack and bench/qv_bench (and qv/qv, when built).  The thread
count of `qv` and of the in-process parallel pack (`qv_bench --threads 0`)
is every core, and the report prints it with the core count.  Only the
Python 3 standard library is used.
"""

import argparse
import datetime
import hashlib
import lzma
import os
import platform
import random
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import zlib

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
ALL = "all (concatenated)"
TIME = "/usr/bin/time"
MIB = 1024  # KiB

# Whole-program tools: name, compress command, suffix of the file it writes,
# decompress command.  "{src}" is the input file, "{packed}" its packed form.
EXTERNAL = [
    ("gzip -6", ["gzip", "-6", "-c", "{src}"], ".gz", ["gzip", "-d", "-c", "{packed}"]),
    ("pigz -6", ["pigz", "-6", "-c", "{src}"], ".gz", ["pigz", "-d", "-c", "{packed}"]),
    ("gzip -9", ["gzip", "-9", "-c", "{src}"], ".gz", ["gzip", "-d", "-c", "{packed}"]),
    ("xz -6", ["xz", "-6", "-c", "{src}"], ".xz", ["xz", "-d", "-c", "{packed}"]),
    ("zstd -19", ["zstd", "-19", "-q", "-c", "{src}"], ".zst", ["zstd", "-d", "-q", "-c", "{packed}"]),
    ("zstd -T0 -19", ["zstd", "-T0", "-19", "-q", "-c", "{src}"], ".zst", ["zstd", "-d", "-q", "-c", "{packed}"]),
]
OURS = "QVPack"
QV = "qv"  # filled in with the qv program's path when the build has it
TOOLS = [OURS] + [t[0] for t in EXTERNAL]
LADDER_TOOLS = [OURS, QV, "gzip -6", "pigz -6"]
BASELINE = "gzip -6"
BIG = "redundant text (60 MB)"
BIG_SIZE = 60_000_000
LADDER = [100_000, 1_000_000, 10_000_000, 100_000_000]
SOURCE = "C headers (60 MB)"
SOURCE_SIZE = 60_000_000
SOURCE_LADDER = [100_000, 1_000_000, 10_000_000]
INFLATE = "zlib inflate, same process"  # in process: zlib's inflate timed by qv_bench beside our unpack
TEXT_SUFFIXES = (".cpp", ".h", ".md", ".py", ".sh", ".cmake", ".1", ".txt", ".in")
CORPUS_TEXTS = ("alice29.txt", "asyoulik.txt", "lcet10.txt", "plrabn12.txt", "html", "urls.10K")


def log(text):
    print(text, file=sys.stderr, flush=True)


def median(values):
    return statistics.median(values) if values else None


def mb_per_s(size, seconds):
    return size / 1e6 / seconds if seconds else None


class Input:
    """One benchmark input: its label in the report, an 8.3 name for QVPack,
    a file holding it and its bytes."""

    def __init__(self, label, short, path, data):
        self.label = label
        self.short = short
        self.path = path
        self.data = data


def short_name(name, taken):
    """An 8.3 name for QVPack (upper case, letters and digits only)."""
    base, ext = os.path.splitext(name)
    base = re.sub(r"[^A-Za-z0-9]", "", base).upper()[:8] or "FILE"
    ext = re.sub(r"[^A-Za-z0-9]", "", ext).upper()[:3]
    candidate = base + ("." + ext if ext else "")
    n = 1
    while candidate in taken:
        candidate = f"{base[:6]}{n:02d}" + ("." + ext if ext else "")
        n += 1
    taken.add(candidate)
    return candidate


def archive_name(short):
    return os.path.splitext(short)[0] + ".QVP"


# --- the redundant text ------------------------------------------------------

def text_sources(corpus):
    """The repository's text sources and the corpus texts, in path order."""
    paths = []
    for top in sorted(os.listdir(REPO)):
        full = os.path.join(REPO, top)
        if top.startswith(".") or top.startswith("build") or not os.path.isdir(full) or top == "tests":
            continue
        for root, dirs, files in os.walk(full):
            dirs.sort()
            paths += [os.path.join(root, f) for f in sorted(files) if f.endswith(TEXT_SUFFIXES) or f == "CMakeLists.txt"]
    for root, dirs, files in os.walk(os.path.join(REPO, "tests")):
        dirs[:] = sorted(d for d in dirs if d != "data")
        paths += [os.path.join(root, f) for f in sorted(files) if f.endswith(TEXT_SUFFIXES)]
    paths += [os.path.join(corpus, n) for n in CORPUS_TEXTS if os.path.isfile(os.path.join(corpus, n))]
    return paths


def letter_shift(n):
    """A table that turns each letter n places on in its alphabet."""
    table = bytearray(range(256))
    for first in (ord("a"), ord("A")):
        for i in range(26):
            table[first + i] = first + (i + n) % 26
    return bytes(table)


def redundant_text(corpus, size):
    """`size` bytes: the text sources over and over, each pass in its own
    order (a fixed seed per pass) and with its letters shifted by the pass
    number, so that no pass repeats an earlier one for a compressor with a
    large window while every pass keeps the redundancy of the sources; the
    figure is reproducible from the same tree."""
    pieces = []
    for path in text_sources(corpus):
        with open(path, "rb") as f:
            pieces.append(f.read())
    out = bytearray()
    n = 0
    while len(out) < size:
        order = list(range(len(pieces)))
        random.Random(n).shuffle(order)
        table = letter_shift(n)
        for i in order:
            out += pieces[i].translate(table)
        n += 1
    return bytes(out[:size])


def header_files(top):
    """Every regular file below `top` whose name ends in .h, in the byte
    order of their paths (links are not followed)."""
    paths = []
    for root, dirs, files in os.walk(top):
        paths += [os.path.join(root, f) for f in files if f.endswith(".h")]
    paths = [p for p in paths if os.path.isfile(p) and not os.path.islink(p)]
    return sorted(paths, key=os.fsencode)


def doc_files(top):
    """Every regular file below `top` that is not gzip-compressed, in the
    byte order of their paths (links are not followed); which of them are
    text is decided when they are read."""
    paths = []
    for root, dirs, files in os.walk(top):
        paths += [os.path.join(root, f) for f in files if not f.endswith(".gz")]
    paths = [p for p in paths if os.path.isfile(p) and not os.path.islink(p)]
    return sorted(paths, key=os.fsencode)


def source_text(top, size, docs=None):
    """The header files below `top` concatenated in path order, then, if
    they fall short of `size` bytes, the text files below `docs` (those
    without a zero byte), cut at `size` bytes; and how many files of each
    it took."""
    out = bytearray()
    used = [0, 0]
    for kind, paths in enumerate((header_files(top), doc_files(docs) if docs and os.path.isdir(docs) else [])):
        for path in paths:
            if len(out) >= size:
                break
            with open(path, "rb") as f:
                data = f.read()
            if kind == 1 and b"\0" in data:
                continue
            out += data
            used[kind] += 1
    return bytes(out[:size]), used


# --- whole program ---------------------------------------------------------

def run_timed(cmd, cwd, stdout_path=None, pipe=False):
    """Wall time of one run and its exit code; stdout to a file, into a pipe
    that this process reads to its end (with `pipe`), or nowhere."""
    out = open(stdout_path, "wb") if stdout_path else subprocess.PIPE if pipe else subprocess.DEVNULL
    try:
        # Earlier runs' files go to disk first: a tool that flushes its
        # output (QVPack and qv do) would otherwise wait for their writeback.
        os.sync()
        start = time.perf_counter()
        child = subprocess.Popen(cmd, cwd=cwd, stdout=out, stderr=subprocess.DEVNULL)
        if pipe:
            while os.read(child.stdout.fileno(), 65536):
                pass
            child.stdout.close()
        code = child.wait()
        return time.perf_counter() - start, code
    finally:
        if stdout_path:
            out.close()


def peak_kib(cmd, cwd, stdout_path=None):
    """Peak resident memory of one run in KiB, from /usr/bin/time."""
    if not os.access(TIME, os.X_OK):
        return None
    out = open(stdout_path, "wb") if stdout_path else subprocess.DEVNULL
    try:
        done = subprocess.run([TIME, "-f", "%M"] + cmd, cwd=cwd, stdout=out, stderr=subprocess.PIPE)
    finally:
        if stdout_path:
            out.close()
    lines = done.stderr.decode(errors="replace").strip().splitlines()
    return int(lines[-1]) if lines and lines[-1].isdigit() else None


class WholeProgram:
    """One input in its own scratch folder, for every tool."""

    def __init__(self, qvpack, qv, root, item, tools, console_pipe):
        self.qvpack = qvpack
        self.console_pipe = console_pipe
        self.qv = qv
        self.tools = tools
        self.label = item.label
        self.data = item.data
        self.short = item.short
        self.dir = os.path.join(root, re.sub(r"\W", "_", item.label))
        self.src_dir = os.path.join(self.dir, "src")
        self.out_dir = os.path.join(self.dir, "out")
        os.makedirs(self.src_dir)
        os.makedirs(self.out_dir)
        self.src = os.path.join(self.src_dir, self.short)
        with open(self.src, "wb") as f:
            f.write(item.data)
        self.result = {t: {"c": [], "d": [], "size": None, "note": "", "mem_c": None, "mem_d": None,
                           "c_pipe": [], "d_pipe": []} for t in tools}

    def commands(self, tool):
        """(compress cmd, cwd, stdout file, packed path, decompress cmd, cwd, stdout file, restored path)"""
        if tool == OURS:
            archive = os.path.join(self.src_dir, archive_name(self.short))
            return ([self.qvpack, "-c", self.short], self.src_dir, None, archive,
                    [self.qvpack, "-e", archive_name(self.short)], self.out_dir, None,
                    os.path.join(self.out_dir, self.short))
        if tool == QV:
            packed = os.path.join(self.dir, self.short + ".qv.QVP")
            restored = os.path.join(self.out_dir, "qv." + self.short)
            return ([self.qv, "-c", "-T", "0", self.src], self.dir, packed, packed,
                    [self.qv, "-d", "-c", "-T", "0", packed], self.dir, restored, restored)
        _, ccmd, suffix, dcmd = next(t for t in EXTERNAL if t[0] == tool)
        packed = os.path.join(self.dir, self.short + suffix)
        restored = os.path.join(self.out_dir, tool.replace(" ", "") + "." + self.short)
        fill = lambda cmd: [a.format(src=self.src, packed=packed) for a in cmd]
        return (fill(ccmd), self.dir, packed, packed, fill(dcmd), self.dir, restored, restored)

    def round(self, tool, with_memory):
        r = self.result[tool]
        ccmd, ccwd, cout, packed, dcmd, dcwd, dout, restored = self.commands(tool)
        seconds, code = run_timed(ccmd, ccwd, cout)
        if code != 0 or not os.path.exists(packed):
            r["c"].append(seconds)
            r["note"] = "refused: the archive would be larger than the file" if tool == OURS else f"exit code {code}"
            r["size"] = None
            if with_memory:
                r["mem_c"] = peak_kib(ccmd, ccwd, cout)
            return
        r["c"].append(seconds)
        r["size"] = os.path.getsize(packed)
        if tool == OURS:
            shutil.copy(packed, os.path.join(self.out_dir, archive_name(self.short)))
        seconds, code = run_timed(dcmd, dcwd, dout)
        if code != 0:
            r["note"] = f"decompress exit code {code}"
            return
        with open(restored, "rb") as f:
            if f.read() != self.data:
                r["note"] = "DECOMPRESSED DATA DIFFER"
                return
        r["d"].append(seconds)
        if with_memory:
            r["mem_c"] = peak_kib(ccmd, ccwd, cout)
            r["mem_d"] = peak_kib(dcmd, dcwd, dout)
        if tool == OURS and self.console_pipe:
            self.console_into_pipe(r, ccmd, ccwd, packed, dcmd, dcwd, restored)

    def console_into_pipe(self, r, ccmd, ccwd, packed, dcmd, dcwd, restored):
        """QVPack both ways again, its console into a pipe read to its end."""
        seconds, code = run_timed(ccmd, ccwd, pipe=True)
        if code != 0:
            r["note"] = f"exit code {code} with the console into a pipe"
            return
        r["c_pipe"].append(seconds)
        shutil.copy(packed, os.path.join(self.out_dir, archive_name(self.short)))
        # The restored file of the run before stays, as in that run (replacing a
        # file costs more than making one); the new one is another file.
        before = os.stat(restored).st_ino
        seconds, code = run_timed(dcmd, dcwd, pipe=True)
        with open(restored, "rb") as f:
            if code != 0 or os.fstat(f.fileno()).st_ino == before or f.read() != self.data:
                r["note"] = "DECOMPRESSED DATA DIFFER with the console into a pipe"
                return
        r["d_pipe"].append(seconds)


def whole_program(qvpack, qv, inputs, runs, tools, title="whole program", console_pipe=False):
    """Every tool on every input, `runs` rounds, tools taking turns; with
    `console_pipe` QVPack's turn also has its console into a pipe."""
    root = tempfile.mkdtemp(prefix="qv-bench-")
    try:
        cases = [WholeProgram(qvpack, qv, root, item, tools, console_pipe) for item in inputs]
        for n in range(runs):
            log(f"{title}: round {n + 1} of {runs}")
            for case in cases:
                for tool in tools:
                    case.round(tool, with_memory=(n == 0))
        return {case.label: case.result for case in cases}
    finally:
        shutil.rmtree(root, ignore_errors=True)


# --- in process --------------------------------------------------------------

def timed_median(runs, function):
    times = []
    total = 0.0
    while len(times) < runs or total < 0.2:
        start = time.perf_counter()
        function()
        seconds = time.perf_counter() - start
        times.append(seconds)
        total += seconds
    return statistics.median(times)


def gzip_deflate(data, level):
    """The gzip format (wbits 31) from zlib's deflate at `level`."""
    packer = zlib.compressobj(level, zlib.DEFLATED, 31)
    return packer.compress(data) + packer.flush()


def engine_in_process(qv_bench, paths, runs, threads=1, extra=()):
    """Our engine through qv_bench: {file name: (coded, pack s, unpack s, ok, (deflated, inflate s) or None)}."""
    if not paths:
        return {}
    done = subprocess.run([qv_bench, "--tsv", "--runs", str(runs), "--threads", str(threads), *extra] + paths,
                          stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, check=False)
    lines = done.stdout.decode().splitlines()
    rows = {}
    if not lines:
        return rows
    columns = lines[0].split("\t")
    for line in lines[1:]:
        f = dict(zip(columns, line.split("\t")))
        inflate = (int(f["deflate6_bytes"]), float(f["inflate_seconds"])) if "inflate_seconds" in f else None
        rows[f["file"]] = (int(f["coded"]), float(f["pack_seconds"]), float(f["unpack_seconds"]),
                           f["round_trip"] == "ok", inflate)
    return rows


def zstd_in_process(path):
    """zstd's own benchmark of level 19: (coded, compress MB/s, decompress MB/s)."""
    done = subprocess.run(["zstd", "-b19", "-i1", path], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    best = None
    for part in re.split(r"[\r\n]", done.stdout.decode(errors="replace")):
        m = re.search(r"(\d+)\s*->\s*(\d+)\s*\([^)]*\),\s*([\d.]+)\s*MB/s\s*,\s*([\d.]+)\s*MB/s", part)
        if m:
            best = (int(m.group(2)), float(m.group(3)), float(m.group(4)))
    return best


PARALLEL = "engine, all cores"  # in process: the parallel pack (libqv's), unpack as one thread


def in_process(qv_bench, inputs, runs, big_runs):
    result = {}
    log("in process: our engine (qv_bench), one thread and all cores")
    paths = [item.path for item in inputs if item.label not in (ALL, BIG, SOURCE)]
    big = [item.path for item in inputs if item.label in (BIG, SOURCE)]
    ours = engine_in_process(qv_bench, paths, runs)
    ours.update(engine_in_process(qv_bench, big, big_runs, extra=["--no-all"]))
    parallel = engine_in_process(qv_bench, paths, runs, threads=0)
    parallel.update(engine_in_process(qv_bench, big, big_runs, threads=0, extra=["--no-all"]))
    for item in inputs:
        data = item.data
        row = {}
        key = "all" if item.label == ALL else os.path.basename(item.path)
        for tool, rows in ((OURS, ours), (PARALLEL, parallel)):
            if key in rows:
                coded, pack_s, unpack_s, ok, inflate = rows[key]
                row[tool] = {"size": coded, "c": pack_s, "d": unpack_s, "note": "" if ok else "ROUND TRIP FAILED"}
                if inflate and tool == OURS:
                    row[INFLATE] = {"size": inflate[0], "c": None, "d": inflate[1], "note": ""}
        log(f"in process: {item.label}")
        runs_here = big_runs if item.label in (BIG, SOURCE) else runs
        for tool, level in (("gzip -6", 6), ("gzip -9", 9)):
            packed = gzip_deflate(data, level)
            ok = zlib.decompress(packed, 31) == data
            c = timed_median(runs_here, lambda: gzip_deflate(data, level))
            d = timed_median(runs_here, lambda: zlib.decompress(packed, 31))
            row[tool] = {"size": len(packed), "c": c, "d": d, "note": "" if ok else "ROUND TRIP FAILED"}
        packed = lzma.compress(data, preset=6)
        ok = lzma.decompress(packed) == data
        c = timed_median(min(runs_here, 3), lambda: lzma.compress(data, preset=6))
        d = timed_median(runs_here, lambda: lzma.decompress(packed))
        row["xz -6"] = {"size": len(packed), "c": c, "d": d, "note": "" if ok else "ROUND TRIP FAILED"}
        z = zstd_in_process(item.path)
        if z:
            row["zstd -19"] = {"size": z[0], "note": "", "c_mbs": z[1], "d_mbs": z[2]}
        result[item.label] = row
    return result


# --- report -----------------------------------------------------------------

def fmt_speed(value):
    return "—" if value is None else f"{value:.1f}" if value < 100 else f"{value:.0f}"


def fmt_ratio(value):
    return "—" if value is None else f"{value:.2f}×"


def speeds(size, row):
    if row is None:
        return None, None
    c = row.get("c_mbs") or (mb_per_s(size, row["c"]) if row.get("c") else None)
    d = row.get("d_mbs") or (mb_per_s(size, row["d"]) if row.get("d") else None)
    return c, d


def whole_row(r):
    return {"size": r["size"], "c": median(r["c"]), "d": median(r["d"]), "note": r["note"],
            "mem_c": r["mem_c"], "mem_d": r["mem_d"], "c_pipe": median(r["c_pipe"]), "d_pipe": median(r["d_pipe"])}


def table(title, inputs, rows_of, memory, tools):
    print(f"\n## {title}\n")
    head = "| input | bytes | tool | coded bytes | share | compress MB/s | decompress MB/s |"
    rule = "|---|---:|---|---:|---:|---:|---:|"
    if memory:
        head += " console into a pipe: c / d MB/s | peak KiB (c / d) |"
        rule += "---:|---:|"
    head += f" vs {BASELINE}: size, compress, decompress |"
    rule += "---|"
    print(head)
    print(rule)
    for item in inputs:
        label = item.label
        size = len(item.data)
        rows = rows_of(label)
        base = rows.get(BASELINE)
        base_c, base_d = speeds(size, base)
        first = True
        for tool in tools:
            row = rows.get(tool)
            if row is None:
                continue
            c, d = speeds(size, row)
            coded = row["size"]
            share = f"{100.0 * coded / size:.1f}%" if coded and size else "—"
            size_ratio = coded / base["size"] if coded and base and base["size"] else None
            c_ratio = c / base_c if c and base_c else None
            d_ratio = d / base_d if d and base_d else None
            cells = [label if first else "", f"{size}" if first else "", tool,
                     f"{coded}" if coded else "—", share, fmt_speed(c), fmt_speed(d)]
            if memory:
                mem = lambda v: "—" if v is None else str(v)
                piped = speeds(size, {"c": row.get("c_pipe"), "d": row.get("d_pipe")})
                cells.append("—" if piped == (None, None) else f"{fmt_speed(piped[0])} / {fmt_speed(piped[1])}")
                cells.append(f"{mem(row.get('mem_c'))} / {mem(row.get('mem_d'))}")
            cells.append(f"{fmt_ratio(size_ratio)}, {fmt_ratio(c_ratio)}, {fmt_ratio(d_ratio)}"
                         + (f" ({row['note']})" if row["note"] else ""))
            print("| " + " | ".join(cells) + " |")
            first = False


def ladder_table(ladder, sizes, tools, what="the redundant text"):
    """Seconds and MB/s per size: linear growth shows as a steady MB/s."""
    print(f"\n## Size ladder of {what} (whole program)\n")
    print("| tool | " + " | ".join(f"{n / 1e6:g} MB: c s (MB/s) / d s (MB/s)" for n in sizes) + " |")
    print("|---|" + "---|" * len(sizes))
    for tool in tools:
        cells = []
        for n in sizes:
            r = ladder.get(n, {}).get(tool)
            if r is None:
                cells.append("—")
                continue
            c, d = median(r["c"]), median(r["d"])
            fmt = lambda t: "—" if not t else f"{t:.3f} ({fmt_speed(mb_per_s(n, t))})"
            cells.append(f"{fmt(c)} / {fmt(d)}" + (f" ({r['note']})" if r["note"] else ""))
        if any(cell != "—" for cell in cells):
            print(f"| {tool} | " + " | ".join(cells) + " |")


def target_line(text, value, base, need, unit="×"):
    if value is None or base is None:
        print(f"| {text} | not measured | — |")
        return
    ratio = value / base
    print(f"| {text} | {value:.1f} vs {base:.1f} MB/s = {ratio:.2f}{unit} | {'yes' if ratio >= need else 'no'} |")


def targets(whole, inputs, threads, inproc=None):
    print(f"\n## Targets, whole program ({os.cpu_count()} logical CPUs; qv with -T 0: one thread per CPU)\n")
    print("| target | measured | met |")
    print("|---|---|---|")
    # (input, qv -T 0 compress, QVPack -c, decompress) against gzip -6 / gzip -d
    for label, qv_need, c_need, d_need in ((ALL, 2.5, 0.75, 0.75), (SOURCE, 1.75, 0.5, 0.75), (BIG, None, 0.5, 0.75)):
        if label not in whole:
            continue
        size = len(next(item.data for item in inputs if item.label == label))
        rows = {t: whole_row(r) for t, r in whole[label].items()}
        gz_c, gz_d = speeds(size, rows.get(BASELINE))
        ours_c, ours_d = speeds(size, rows.get(OURS))
        qv_c, qv_d = speeds(size, rows.get(QV))
        where = {ALL: "corpus", SOURCE: "C headers", BIG: "60 MB text"}[label]
        if qv_need:
            target_line(f"`qv` compress, all cores, at least {qv_need}× `gzip -6` ({where})", qv_c, gz_c, qv_need)
        target_line(f"`QVPack -c` at least {c_need}× `gzip -6` ({where})", ours_c, gz_c, c_need)
        target_line(f"`QVPack -e` at least {d_need}× `gzip -d` ({where})", ours_d, gz_d, d_need)
        target_line(f"`qv -d` at least {d_need}× `gzip -d` ({where})", qv_d, gz_d, d_need)
        for tool, limit in ((OURS, 1), (QV, 16)):
            r = rows.get(tool)
            if r and r["mem_c"] is not None and r["mem_d"] is not None:
                peak = max(r["mem_c"], r["mem_d"])
                print(f"| `{tool}` peak memory at most {limit} MiB ({where}) | {r['mem_c']} / {r['mem_d']} KiB | "
                      f"{'yes' if peak <= limit * MIB else 'no'} |")
    for label in (ALL, SOURCE, BIG):
        row = (inproc or {}).get(label, {})
        if OURS in row and INFLATE in row:
            size = len(next(item.data for item in inputs if item.label == label))
            ours_d, zlib_d = mb_per_s(size, row[OURS]["d"]), mb_per_s(size, row[INFLATE]["d"])
            print(f"| in process, engine unpack against zlib inflate ({label}) | "
                  f"{ours_d:.1f} vs {zlib_d:.1f} MB/s = {ours_d / zlib_d:.2f}× | (no target) |")


def describe_machine():
    cpu = platform.processor() or platform.machine()
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    cpu = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    versions = []
    for cmd in (["gzip", "--version"], ["pigz", "--version"], ["xz", "--version"], ["zstd", "--version"]):
        try:
            out = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT).stdout.decode()
            versions.append(out.splitlines()[0].strip("* "))
        except OSError:
            versions.append(f"{cmd[0]}: not found")
    return cpu, versions


def main():
    global TOOLS
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", required=True, help="build tree with pack/QVPack and bench/qv_bench")
    parser.add_argument("--corpus", default=os.path.join(REPO, "tests", "data", "corpus"))
    parser.add_argument("--runs", type=int, default=7, help="timed runs per figure (median), default 7")
    parser.add_argument("--big-runs", type=int, default=3,
                        help="timed runs on the 60 MB text and the size ladder (median), default 3")
    parser.add_argument("--only", choices=["whole", "inprocess"], help="one level only")
    parser.add_argument("--files", nargs="*", help="corpus file names to use (default: all)")
    parser.add_argument("--no-big", action="store_true", help="leave out the 60 MB text")
    parser.add_argument("--no-ladder", action="store_true", help="leave out the size ladder")
    parser.add_argument("--headers", default="/usr/include",
                        help="tree whose .h files make the source-code input (default /usr/include)")
    parser.add_argument("--docs", default="/usr/share/doc",
                        help="tree whose text files follow the headers if they fall short (default /usr/share/doc)")
    parser.add_argument("--no-source", action="store_true", help="leave out the source-code input")
    args = parser.parse_args()

    qvpack = os.path.abspath(os.path.join(args.build, "pack", "QVPack"))
    qv = os.path.abspath(os.path.join(args.build, "qv", "qv"))
    qv_bench = os.path.abspath(os.path.join(args.build, "bench", "qv_bench"))
    for program in (qvpack, qv_bench):
        if not os.access(program, os.X_OK):
            sys.exit(f"compare.py: {program} is missing; build the tree first")
    for tool in ("gzip", "pigz", "xz", "zstd"):
        if shutil.which(tool) is None:
            sys.exit(f"compare.py: {tool} is not installed")
    has_qv = os.access(qv, os.X_OK)
    if has_qv:
        TOOLS = [OURS, QV] + [t[0] for t in EXTERNAL]
    else:
        log("compare.py: no qv program in the build; the parallel pack is measured in process only")
    threads = os.cpu_count()

    names = sorted(n for n in os.listdir(args.corpus)
                   if os.path.isfile(os.path.join(args.corpus, n)) and n != "README.md")
    if args.files:
        names = [n for n in names if n in args.files]
    if not names:
        sys.exit("compare.py: no input files")
    taken = set()
    inputs = []
    for name in names:
        path = os.path.join(args.corpus, name)
        with open(path, "rb") as f:
            inputs.append(Input(name, short_name(name, taken), path, f.read()))
    scratch = tempfile.mkdtemp(prefix="qv-corpus-")
    big_inputs, ladder_inputs, source_ladder_inputs, big_digest, source_note = [], [], [], None, None
    try:
        if len(inputs) > 1:
            everything = b"".join(item.data for item in inputs)
            path = os.path.join(scratch, "corpus.all")
            with open(path, "wb") as f:
                f.write(everything)
            inputs.append(Input(ALL, short_name("corpus.all", taken), path, everything))
        if not args.no_big or not args.no_ladder:
            text = redundant_text(args.corpus, max([BIG_SIZE] + ([] if args.no_ladder else LADDER)))
            big_digest = hashlib.sha256(text[:BIG_SIZE]).hexdigest()
            if not args.no_big:
                path = os.path.join(scratch, "big.txt")
                with open(path, "wb") as f:
                    f.write(text[:BIG_SIZE])
                big_inputs.append(Input(BIG, short_name("big.txt", taken), path, text[:BIG_SIZE]))
            if not args.no_ladder:
                for n in LADDER:
                    label = f"{n / 1e6:g} MB"
                    ladder_inputs.append(Input(label, short_name(f"lad{n}.txt", taken), None, text[:n]))
            del text
        if not args.no_source and os.path.isdir(args.headers):
            text, used = source_text(args.headers, SOURCE_SIZE, args.docs)
            if text:
                path = os.path.join(scratch, "headers.h")
                with open(path, "wb") as f:
                    f.write(text)
                big_inputs.append(Input(SOURCE, short_name("headers.h", taken), path, text))
                source_note = (f"every regular file named *.h below {args.headers}, then (if they fall short) "
                               f"every text file below {args.docs} not ending in .gz, paths in byte order, "
                               f"concatenated and cut at {SOURCE_SIZE} bytes: {used[0]} headers and {used[1]} "
                               f"text files, {len(text)} bytes, SHA-256 {hashlib.sha256(text).hexdigest()} "
                               "(bench/source-input.md)")
                if not args.no_ladder:
                    for n in SOURCE_LADDER:
                        label = f"C headers, {n / 1e6:g} MB"
                        source_ladder_inputs.append(Input(label, short_name(f"src{n}.h", taken), None, text[:n]))
        whole, ladder, source_ladder, inproc = None, None, None, None
        if args.only != "inprocess":
            whole = whole_program(qvpack, qv, inputs, args.runs, TOOLS, console_pipe=True)
            if big_inputs:
                whole.update(whole_program(qvpack, qv, big_inputs, args.big_runs, TOOLS, "60 MB text",
                                           console_pipe=True))
            if ladder_inputs:
                tools = [t for t in LADDER_TOOLS if t != QV or has_qv]
                by_label = whole_program(qvpack, qv, ladder_inputs, args.big_runs, tools, "size ladder")
                ladder = {len(item.data): by_label[item.label] for item in ladder_inputs}
            if source_ladder_inputs:
                tools = [t for t in LADDER_TOOLS if t != QV or has_qv]
                by_label = whole_program(qvpack, qv, source_ladder_inputs, args.big_runs, tools, "source ladder")
                source_ladder = {len(item.data): by_label[item.label] for item in source_ladder_inputs}
        if args.only != "whole":
            inproc = in_process(qv_bench, inputs + big_inputs, args.runs, args.big_runs)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)

    cpu, versions = describe_machine()
    print("# QV engine benchmark\n")
    print(f"- date: {datetime.date.today().isoformat()}")
    print(f"- machine: {cpu}, {os.cpu_count()} logical CPUs, {platform.system()} {platform.release()}; "
          f"load average at the end {os.getloadavg()[0]:.1f} (other jobs share the machine)")
    print(f"- threads: QVPack 1; qv -T 0 one per logical CPU ({max(threads - 1, min(threads, 2))} finding "
          f"matches, one coding); the in-process parallel pack {threads} finding matches beside the "
          f"coding one{'' if has_qv else '; no qv program in this build'}")
    print(f"- tools: {'; '.join(versions)}; Python {platform.python_version()} "
          f"(zlib {zlib.ZLIB_RUNTIME_VERSION}, lzma module)")
    print(f"- command: `python3 bench/compare.py {' '.join(sys.argv[1:])}`")
    if big_digest:
        print(f"- redundant text: the repository's text sources and the corpus texts, repeated in seeded "
              f"orders with the letters of each pass shifted; the 60 MB input has SHA-256 {big_digest}")
    if source_note:
        print(f"- source-code input: {source_note}")
    print(f"- speeds: input megabytes (10^6 bytes of the original) per second, median of {args.runs} runs "
          f"({args.big_runs} on the 60 MB text and the ladder); share: coded bytes / original bytes; ratios: "
          "this tool against gzip -6 (size: smaller is better; speeds: larger is better)")
    if whole:
        table("Whole program (a file on disk, process start to exit)", inputs + big_inputs,
              lambda label: {t: whole_row(r) for t, r in whole[label].items()}, memory=True, tools=TOOLS)
        print("\nQVPack's and qv's coded bytes are the whole .QVP archive (48-byte header, 4-byte size, coded "
              "stream); the others' are their output files.  Console into a pipe: QVPack again, its progress "
              "and closing lines into a pipe that the benchmark reads instead of /dev/null (the other tools "
              "print nothing there).  Peak memory: `/usr/bin/time -f %M`, maximum resident set of the process.")
    if ladder:
        ladder_table(ladder, LADDER, [t for t in LADDER_TOOLS if t != QV or has_qv])
    if source_ladder:
        ladder_table(source_ladder, SOURCE_LADDER, [t for t in LADDER_TOOLS if t != QV or has_qv],
                     "the C headers (60 MB: the table above)")
    if inproc:
        table("In process (memory to memory)", inputs + big_inputs, lambda label: inproc[label], memory=False,
              tools=[OURS, PARALLEL, INFLATE] + [t for t in TOOLS if t not in (OURS, QV)])
        print(f"\nOurs: `qv_bench` (the engine through its byte channels and 10240-byte blocks; coded bytes: "
              f"the 4-byte size and the coded stream); \"{PARALLEL}\": `qv_bench --threads 0`, the parallel "
              f"pack of libqv on {threads} worker threads (its unpack is the one-thread decoder).  gzip -6 / -9: "
              "Python's zlib module (the zlib library's deflate at that level, gzip wrapper, no file name); "
              "xz -6: Python's lzma module (liblzma, preset 6); zstd -19: `zstd -b19 -i1`, zstd's own "
              f"in-memory benchmark, fastest of its runs.  {INFLATE}: zlib's inflate of the gzip -6 stream, "
              "timed by qv_bench in turns with our unpack (built with zlib1g-dev).")
    if whole:
        targets(whole, inputs + big_inputs, threads, inproc)


if __name__ == "__main__":
    main()
