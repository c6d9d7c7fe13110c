#!/usr/bin/env bash
# Builds the Python package qv, archives the bundled sample with it, lists
# the archive, streams it back and inventories the folder on a local Dask
# cluster, against Debian's own interpreter.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQV_PYTHON=ON >/dev/null
cmake --build build -j "$(nproc 2>/dev/null || echo 2)" --target qv_python >/dev/null

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
cp samples/SAMPLE.TXT "$scratch/"
cd "$scratch"
# A script of its own: the local cluster's worker processes start by
# importing the main module, as multiprocessing's spawn does.
cat >demo.py <<'PY'
import qv


def main():
    data = open("SAMPLE.TXT", "rb").read()
    with open("SAMPLE.QVP", "wb") as f:
        f.write(qv.create(data, "sample.txt"))
    print(qv.probe_file("SAMPLE.QVP"))
    with qv.open("SAMPLE.QVP") as f:
        print("first line:", f.readline().decode().rstrip())
    assert qv.extract_file("SAMPLE.QVP") == data
    print("restored as", qv.restore("SAMPLE.QVP", "restored"))
    for record in qv.inventory(["."], batch=1):
        print(record["path"], record["status"], record["version"], record["name"])


if __name__ == "__main__":
    main()
PY
PYTHONPATH="$OLDPWD/build/python" /usr/bin/python3 demo.py 2>/dev/null
