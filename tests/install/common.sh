# Shared helpers of the installation tests (POSIX sh, sourced).

# The status ctest reads as "skipped".
SKIPPED=77

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# A scratch folder of our own, removed when the test ends however it ends.
# Read-only files that a test leaves behind are made writable first.
make_scratch() {
  SCRATCH=$(mktemp -d "${TMPDIR:-/tmp}/qv-install-test.XXXXXX") ||
    fail "cannot create a scratch folder"
  trap 'chmod -R u+w "$SCRATCH" 2>/dev/null; rm -rf "$SCRATCH"' EXIT
  trap 'exit 1' HUP INT TERM
}

# The three programs and their manual pages, as installed under a root.
PROGRAMS="QVPack QVRev206 QVRev204B"

# qv, installed beside them with its page and its bash completion.
QV_FILES="usr/bin/qv usr/share/man/man1/qv.1 usr/share/bash-completion/completions/qv"

check_installed_tree() {
  root=$1
  for file in $QV_FILES; do
    [ -f "$root/$file" ] || fail "$root/$file was not installed"
  done
  [ -x "$root/usr/bin/qv" ] || fail "$root/usr/bin/qv is not executable"
  for program in $PROGRAMS; do
    binary="$root/usr/bin/$program"
    [ -f "$binary" ] || fail "$binary was not installed"
    [ -x "$binary" ] || fail "$binary is not executable"
    page="$root/usr/share/man/man1/$program.1"
    [ -f "$page" ] || fail "$page was not installed"
  done
}
