#!/bin/sh
# `pip install --no-build-isolation --no-index` of the folder python/ into a
# fresh virtual environment made from Debian's interpreter (with its
# packages: setuptools, pybind11's headers come from the system) builds the
# package from the repository alone, and the environment imports it.
#
# Usage: python_pip.sh <python> <source dir> <sample file>
set -eu
. "$(dirname "$0")/common.sh"
[ $# -eq 3 ] || fail "usage: $0 <python> <source dir> <sample file>"
python=$1 source=$2 sample=$3
"$python" -c "import setuptools, venv" 2>/dev/null && "$python" -m pip --version >/dev/null 2>&1 ||
  { echo "venv, pip or setuptools missing"; exit $SKIPPED; }

make_scratch
# A copy of the repository's files, so that the build pip runs in the
# folder (setuptools writes build/ and qv.egg-info/ there) stays out of the
# source tree.
mkdir "$SCRATCH/source"
if git -C "$source" rev-parse --git-dir >/dev/null 2>&1; then
  (cd "$source" && git ls-files -z --cached --others --exclude-standard | xargs -0 cp --parents -t "$SCRATCH/source")
else
  cp -R "$source/." "$SCRATCH/source"
fi
"$python" -m venv --system-site-packages "$SCRATCH/venv" || fail "python3 -m venv failed"
CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-4} PIP_NO_INPUT=1 \
  "$SCRATCH/venv/bin/python" -m pip install --no-build-isolation --no-index --no-cache-dir "$SCRATCH/source/python" \
  >"$SCRATCH/pip.log" 2>&1 || { tail -40 "$SCRATCH/pip.log" >&2; fail "pip install failed"; }
(cd "$SCRATCH" && "$SCRATCH/venv/bin/python" -c '
import sys, qv
venv, sample = sys.argv[1:]
assert qv.__file__.startswith(venv), qv.__file__
data = open(sample, "rb").read()
archive = qv.create(data, "sample.txt")
assert qv.extract(archive) == data and qv.probe(archive).name == "SAMPLE.TXT"
import qv.inventory
print(qv.__version__, qv.library_version())
' "$SCRATCH/venv" "$sample") >"$SCRATCH/run.out" 2>&1 || { cat "$SCRATCH/run.out" >&2; fail "the venv cannot use qv"; }
echo "pip: $(cat "$SCRATCH/run.out")"
