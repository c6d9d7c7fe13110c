#!/usr/bin/python3
"""The Python package's figures, in one run, against the C library itself.

  1. qv.compress / qv.extract (and qv.open read) in MB/s of the stored file,
     against the same C API calls made through ctypes on the build's
     libqv.so (ctypes releases the GIL as the module does), on the corpus
     concatenated; median of --runs.
  2. Four Python threads extracting at once against one: the GIL is
     released while the library codes, so the threads' throughput adds up.
  3. qv.inventory over a generated drawer of small archives of mixed
     versions on a local cluster of 1, 2 and 4 worker processes
     (archives per second, the cluster's start-up not counted), next to
     `qv -tr --json` on the same drawer.

Usage: /usr/bin/python3 bench/python_bench.py --build BUILD [--runs 5] [--drawer 4000]
"""

import argparse
import ctypes
import os
import pathlib
import random
import statistics
import subprocess
import sys
import tempfile
import threading
import time


def interleaved_medians(first, second, runs):
    """The median seconds of two calls timed turn about, so that a change
    of the machine's load falls on both."""
    a, b = [], []
    for _ in range(runs):
        for call, times in ((first, a), (second, b)):
            start = time.perf_counter()
            call()
            times.append(time.perf_counter() - start)
    return statistics.median(a), statistics.median(b)


def median_seconds(work, runs):
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        work()
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def c_api(build):
    lib = ctypes.CDLL(str(build / "libqv" / "libqv.so.1"))
    size_t_p = ctypes.POINTER(ctypes.c_size_t)
    lib.qv_pack_bound.restype = ctypes.c_size_t
    lib.qv_pack_bound.argtypes = [ctypes.c_size_t]
    lib.qv_pack_threads.argtypes = [ctypes.c_char_p, ctypes.c_size_t, ctypes.c_void_p, ctypes.c_size_t, size_t_p,
                                    ctypes.c_int]
    lib.qv_archive_extract.argtypes = [ctypes.c_char_p, ctypes.c_size_t, ctypes.c_char_p, ctypes.c_void_p,
                                       ctypes.c_size_t, size_t_p, ctypes.c_void_p]
    return lib


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", required=True, type=pathlib.Path)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--drawer", type=int, default=4000)
    args = parser.parse_args()
    build = args.build.resolve()
    sys.path.insert(0, str(build / "python"))
    import qv

    corpus = pathlib.Path(__file__).resolve().parent.parent / "tests" / "data" / "corpus"
    data = b"".join(p.read_bytes() for p in sorted(corpus.iterdir()) if p.is_file() and p.suffix != ".md")
    mb = len(data) / 1e6
    archive = qv.create(data, "CORPUS.BIN")
    lib = c_api(build)
    bound = lib.qv_pack_bound(len(data))
    out = ctypes.create_string_buffer(max(bound, len(data)))
    size = ctypes.c_size_t()

    print(f"# Python package against the C API ({os.cpu_count()} CPUs, load {os.getloadavg()[0]:.1f}, "
          f"{len(data):,} bytes, median of {args.runs}, interleaved)\n")
    print("| call | Python MB/s | C API MB/s | ratio |\n|---|---:|---:|---:|")
    rows = [
        ("compress, 1 thread", lambda: qv.compress(data, threads=1),
         lambda: lib.qv_pack_threads(data, len(data), out, bound, ctypes.byref(size), 1)),
        ("compress, 4 threads", lambda: qv.compress(data, threads=4),
         lambda: lib.qv_pack_threads(data, len(data), out, bound, ctypes.byref(size), 4)),
        ("extract", lambda: qv.extract(archive),
         lambda: lib.qv_archive_extract(archive, len(archive), None, out, len(data), ctypes.byref(size), None)),
    ]
    for name, python_call, c_call in rows:
        py_t, c_t = interleaved_medians(python_call, c_call, args.runs)
        print(f"| {name} | {mb / py_t:.1f} | {mb / c_t:.1f} | {c_t / py_t:.2f} |")
    with tempfile.TemporaryDirectory() as scratch:
        path = pathlib.Path(scratch) / "CORPUS.QVP"
        path.write_bytes(archive)

        def read_open():
            with qv.open(path) as f:
                while f.read1(1 << 20):
                    pass

        print(f"| qv.open, read1 in 1 MiB pieces | {mb / median_seconds(read_open, args.runs):.1f} | | |")
        print(f"| extract_file | {mb / median_seconds(lambda: qv.extract_file(path), args.runs):.1f} | | |")

    print("\n## Threads extracting at once (GIL released)\n")
    print("| threads | total MB/s | speed-up |\n|---:|---:|---:|")
    one = None
    for count in (1, 2, 4):
        def work():
            threads = [threading.Thread(target=qv.extract, args=(archive,)) for _ in range(count)]
            for t in threads:
                t.start()
            for t in threads:
                t.join()
        seconds = median_seconds(work, args.runs)
        rate = count * mb / seconds
        one = one or rate
        print(f"| {count} | {rate:.1f} | {rate / one:.2f}× |")

    inventory_figures(qv, build, args.drawer)


def inventory_figures(qv, build, count):
    import distributed

    rng = random.Random(7)
    words = [b"kelpie", b"collie", b"sheep", b"home", b"herds", b"drawer", b"minutes", b"1991"]
    with tempfile.TemporaryDirectory() as scratch:
        root = pathlib.Path(scratch) / "drawer"
        for i in range(count):
            folder = root / f"{1980 + i % 20}"
            folder.mkdir(parents=True, exist_ok=True)
            text = b" ".join(rng.choice(words) for _ in range(rng.randrange(150, 2000)))
            version = ("2.04", "2.04B", "2.06", "2.06")[i % 4]
            (folder / f"F{i:05d}.QVP").write_bytes(
                qv.create(text, f"F{i:05d}.TXT", version=version, password="kelpie" if i % 8 == 2 else None))
        print(f"\n## qv.inventory over {count:,} archives (1 to 12 KB of text each)\n")
        program = build / "qv" / "qv"
        start = time.perf_counter()
        subprocess.run([str(program), "-tr", "--json", "-p", "kelpie", str(root)], capture_output=True, check=False)
        qv_seconds = time.perf_counter() - start
        print("| workers | test (archives/s) | list, headers only (archives/s) |\n|---:|---:|---:|")
        for workers in (1, 2, 4):
            with distributed.LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                                          dashboard_address=None) as cluster, distributed.Client(cluster) as client:
                client.run(lambda: __import__("qv"))  # every worker has imported the package
                rates = []
                for test in (True, False):
                    start = time.perf_counter()
                    records = qv.inventory([root], client=client, batch=256, test=test, password="kelpie")
                    rates.append(len(records) / (time.perf_counter() - start))
                print(f"| {workers} | {rates[0]:,.0f} | {rates[1]:,.0f} |")
        print(f"\n`qv -tr --json` (all cores) on the same drawer: {count / qv_seconds:,.0f} archives/s")


if __name__ == "__main__":
    main()
