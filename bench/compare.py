#!/usr/bin/env python3
"""Benchmark: the QV engine and QVPack against gzip, xz and zstd.

Runs, side by side in one run, on every file of a corpus and on all of them
concatenated:

  * whole program: `QVPack -c` and `QVPack -e` on a file on disk, against
    `gzip -6`, `gzip -9`, `xz -6` and `zstd -19` compressing the same file
    (to a file) and decompressing what they wrote (`gzip -d`, `xz -d`,
    `zstd -d`); wall time from process start to exit, and peak resident
    memory from `/usr/bin/time -f %M` when it is installed;
  * in process, memory to memory: our engine through its byte channels
    (`qv_bench --tsv`), gzip's deflate through Python's zlib module, xz
    through Python's lzma module, and zstd through its own built-in
    benchmark (`zstd -b19`, which reports the fastest of its runs).

Speeds are input megabytes (10^6 bytes of the original file) per second,
the median of several runs, for both directions.  Tools take turns within
each round, so a disturbance of the machine hits all of them alike.  Every
decompressed result is compared with the original.  The report is Markdown
on standard output, with the ratios against gzip -6 and the whole-program
targets for the concatenated corpus; progress goes to standard error.

Usage:
  python3 bench/compare.py --build BUILD_DIR [--corpus DIR] [--runs N]
                           [--only whole|inprocess] [--files NAME...]

BUILD_DIR is a configured and built tree (Release or RelWithDebInfo) that
holds pack/QVPack and bench/qv_bench.  Only the Python 3 standard library
is used.
"""

import argparse
import datetime
import lzma
import os
import platform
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
    ("gzip -9", ["gzip", "-9", "-c", "{src}"], ".gz", ["gzip", "-d", "-c", "{packed}"]),
    ("xz -6", ["xz", "-6", "-c", "{src}"], ".xz", ["xz", "-d", "-c", "{packed}"]),
    ("zstd -19", ["zstd", "-19", "-q", "-c", "{src}"], ".zst", ["zstd", "-d", "-q", "-c", "{packed}"]),
]
OURS = "QVPack"
TOOLS = [OURS] + [t[0] for t in EXTERNAL]
BASELINE = "gzip -6"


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


# --- whole program ---------------------------------------------------------

def run_timed(cmd, cwd, stdout_path=None):
    """Wall time of one run and its exit code; stdout to a file or nowhere."""
    out = open(stdout_path, "wb") if stdout_path else subprocess.DEVNULL
    try:
        start = time.perf_counter()
        code = subprocess.call(cmd, cwd=cwd, stdout=out, stderr=subprocess.DEVNULL)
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

    def __init__(self, qvpack, root, item):
        self.qvpack = qvpack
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
        self.result = {t: {"c": [], "d": [], "size": None, "note": "", "mem_c": None, "mem_d": None} for t in TOOLS}

    def commands(self, tool):
        """(compress cmd, cwd, stdout file, packed path, decompress cmd, cwd, stdout file, restored path)"""
        if tool == OURS:
            archive = os.path.join(self.src_dir, archive_name(self.short))
            return ([self.qvpack, "-c", self.short], self.src_dir, None, archive,
                    [self.qvpack, "-e", archive_name(self.short)], self.out_dir, None,
                    os.path.join(self.out_dir, self.short))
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


def whole_program(qvpack, inputs, runs):
    root = tempfile.mkdtemp(prefix="qv-bench-")
    try:
        cases = [WholeProgram(qvpack, root, item) for item in inputs]
        for n in range(runs):
            log(f"whole program: round {n + 1} of {runs}")
            for case in cases:
                for tool in TOOLS:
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


def engine_in_process(qv_bench, paths, runs):
    """Our engine through qv_bench: {file name: (coded, pack s, unpack s, ok)}."""
    done = subprocess.run([qv_bench, "--tsv", "--runs", str(runs)] + paths, stdout=subprocess.PIPE, check=False)
    rows = {}
    for line in done.stdout.decode().splitlines()[1:]:
        name, size, coded, pack_s, unpack_s, ok = line.split("\t")
        rows[name] = (int(coded), float(pack_s), float(unpack_s), ok == "ok")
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


def in_process(qv_bench, inputs, runs):
    result = {}
    log("in process: our engine (qv_bench)")
    ours = engine_in_process(qv_bench, [item.path for item in inputs if item.label != ALL], runs)
    for item in inputs:
        data = item.data
        row = {}
        key = "all" if item.label == ALL else item.label
        if key in ours:
            coded, pack_s, unpack_s, ok = ours[key]
            row[OURS] = {"size": coded, "c": pack_s, "d": unpack_s, "note": "" if ok else "ROUND TRIP FAILED"}
        log(f"in process: {item.label}")
        for tool, level in (("gzip -6", 6), ("gzip -9", 9)):
            packed = gzip_deflate(data, level)
            ok = zlib.decompress(packed, 31) == data
            c = timed_median(runs, lambda: gzip_deflate(data, level))
            d = timed_median(runs, lambda: zlib.decompress(packed, 31))
            row[tool] = {"size": len(packed), "c": c, "d": d, "note": "" if ok else "ROUND TRIP FAILED"}
        packed = lzma.compress(data, preset=6)
        ok = lzma.decompress(packed) == data
        c = timed_median(min(runs, 3), lambda: lzma.compress(data, preset=6))
        d = timed_median(runs, lambda: lzma.decompress(packed))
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
            "mem_c": r["mem_c"], "mem_d": r["mem_d"]}


def table(title, inputs, rows_of, memory):
    print(f"\n## {title}\n")
    head = "| input | bytes | tool | coded bytes | share | compress MB/s | decompress MB/s |"
    rule = "|---|---:|---|---:|---:|---:|---:|"
    if memory:
        head += " peak KiB (c / d) |"
        rule += "---:|"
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
        for tool in TOOLS:
            row = rows.get(tool)
            if row is None:
                continue
            c, d = speeds(size, row)
            coded = row["size"]
            share = f"{100.0 * coded / size:.1f}%" if coded and size else "—"
            size_ratio = coded / base["size"] if coded and base and base["size"] else None
            c_ratio = c / base_c if c and base_c else None
            d_ratio = d / base_d if d and base_d else None
            cells = [label if tool == TOOLS[0] else "", f"{size}" if tool == TOOLS[0] else "", tool,
                     f"{coded}" if coded else "—", share, fmt_speed(c), fmt_speed(d)]
            if memory:
                mem = lambda v: "—" if v is None else str(v)
                cells.append(f"{mem(row.get('mem_c'))} / {mem(row.get('mem_d'))}")
            cells.append(f"{fmt_ratio(size_ratio)}, {fmt_ratio(c_ratio)}, {fmt_ratio(d_ratio)}"
                         + (f" ({row['note']})" if row["note"] else ""))
            print("| " + " | ".join(cells) + " |")


def targets(whole, inputs):
    size = len(next(item.data for item in inputs if item.label == ALL))
    rows = {t: whole_row(r) for t, r in whole[ALL].items()}
    ours_c, ours_d = speeds(size, rows[OURS])
    gz_c, gz_d = speeds(size, rows[BASELINE])
    print(f"\n## Targets on the concatenated corpus ({size} bytes), whole program\n")
    print("| target | measured | met |")
    print("|---|---|---|")
    if ours_c and gz_c:
        print(f"| `QVPack -c` at least as fast as `gzip -6` | {ours_c:.1f} vs {gz_c:.1f} MB/s = "
              f"{ours_c / gz_c:.2f}× | {'yes' if ours_c >= gz_c else 'no'} |")
    if ours_d and gz_d:
        print(f"| `QVPack -e` at least 0.9× `gzip -d` | {ours_d:.1f} vs {gz_d:.1f} MB/s = "
              f"{ours_d / gz_d:.2f}× | {'yes' if ours_d >= 0.9 * gz_d else 'no'} |")
    mc, md = rows[OURS]["mem_c"], rows[OURS]["mem_d"]
    if mc is not None and md is not None:
        print(f"| peak memory at most 2 MiB (2048 KiB) either way | {mc} / {md} KiB | "
              f"{'yes' if max(mc, md) <= 2 * MIB else 'no'} |")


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
    for cmd in (["gzip", "--version"], ["xz", "--version"], ["zstd", "--version"]):
        try:
            out = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT).stdout.decode()
            versions.append(out.splitlines()[0].strip("* "))
        except OSError:
            versions.append(f"{cmd[0]}: not found")
    return cpu, versions


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", required=True, help="build tree with pack/QVPack and bench/qv_bench")
    parser.add_argument("--corpus", default=os.path.join(REPO, "tests", "data", "corpus"))
    parser.add_argument("--runs", type=int, default=7, help="timed runs per figure (median), default 7")
    parser.add_argument("--only", choices=["whole", "inprocess"], help="one level only")
    parser.add_argument("--files", nargs="*", help="corpus file names to use (default: all)")
    args = parser.parse_args()

    qvpack = os.path.abspath(os.path.join(args.build, "pack", "QVPack"))
    qv_bench = os.path.abspath(os.path.join(args.build, "bench", "qv_bench"))
    for program in (qvpack, qv_bench):
        if not os.access(program, os.X_OK):
            sys.exit(f"compare.py: {program} is missing; build the tree first")
    for tool in ("gzip", "xz", "zstd"):
        if shutil.which(tool) is None:
            sys.exit(f"compare.py: {tool} is not installed")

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
    try:
        if len(inputs) > 1:
            everything = b"".join(item.data for item in inputs)
            path = os.path.join(scratch, "corpus.all")
            with open(path, "wb") as f:
                f.write(everything)
            inputs.append(Input(ALL, short_name("corpus.all", taken), path, everything))
        whole = whole_program(qvpack, inputs, args.runs) if args.only != "inprocess" else None
        inproc = in_process(qv_bench, inputs, args.runs) if args.only != "whole" else None
    finally:
        shutil.rmtree(scratch, ignore_errors=True)

    cpu, versions = describe_machine()
    print("# QV engine benchmark\n")
    print(f"- date: {datetime.date.today().isoformat()}")
    print(f"- machine: {cpu}, {os.cpu_count()} logical CPUs, {platform.system()} {platform.release()}")
    print(f"- tools: {'; '.join(versions)}; Python {platform.python_version()} "
          f"(zlib {zlib.ZLIB_RUNTIME_VERSION}, lzma module)")
    print(f"- command: `python3 bench/compare.py {' '.join(sys.argv[1:])}`")
    print(f"- speeds: input megabytes (10^6 bytes of the original) per second, median of {args.runs} runs; "
          "share: coded bytes / original bytes; ratios: this tool against gzip -6 "
          "(size: smaller is better; speeds: larger is better)")
    if whole:
        table("Whole program (a file on disk, process start to exit)", inputs,
              lambda label: {t: whole_row(r) for t, r in whole[label].items()}, memory=True)
        print("\nQVPack's coded bytes are the whole .QVP archive (48-byte header, 4-byte size, coded stream); "
              "the others' are their output files.  Peak memory: `/usr/bin/time -f %M`, "
              "maximum resident set of the process.")
    if inproc:
        table("In process (memory to memory)", inputs, lambda label: inproc[label], memory=False)
        print("\nOurs: `qv_bench` (the engine through its byte channels and 10240-byte blocks; coded bytes: "
              "the 4-byte size and the coded stream).  gzip -6 / -9: Python's zlib module (the zlib "
              "library's deflate at that level, gzip wrapper, no file name); xz -6: Python's lzma module "
              "(liblzma, preset 6); zstd -19: `zstd -b19 -i1`, zstd's own in-memory benchmark, "
              "fastest of its runs.")
    if whole and ALL in whole:
        targets(whole, inputs)


if __name__ == "__main__":
    main()
