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

# qv, installed beside them with its page and its bash completion, and
# the identification files for file(1) and shared-mime-info.
QV_FILES="usr/bin/qv usr/share/man/man1/qv.1 usr/share/bash-completion/completions/qv
usr/share/qv/qv.magic usr/share/mime/packages/qv-archive.xml"

# check_installed_tree <root> [<manual page suffix>]: the Debian package
# carries its manual pages compressed (suffix .gz), a plain install not.
check_installed_tree() {
  root=$1 suffix=${2:-}
  for file in $QV_FILES; do
    case $file in */man/*) file=$file$suffix ;; esac
    [ -f "$root/$file" ] || fail "$root/$file was not installed"
  done
  [ -x "$root/usr/bin/qv" ] || fail "$root/usr/bin/qv is not executable"
  for program in $PROGRAMS; do
    binary="$root/usr/bin/$program"
    [ -f "$binary" ] || fail "$binary was not installed"
    [ -x "$binary" ] || fail "$binary is not executable"
    page="$root/usr/share/man/man1/$program.1$suffix"
    [ -f "$page" ] || fail "$page was not installed"
  done
}

# build_packages <cpack> <build dir>: CPack makes the Debian packages into
# $SCRATCH/package (its staging tree too, not in the build tree).
build_packages() {
  (cd "$SCRATCH" && "$1" --config "$2/CPackConfig.cmake" -G DEB -B "$SCRATCH/package") \
    >"$SCRATCH/cpack.log" 2>&1 || { cat "$SCRATCH/cpack.log" >&2; fail "cpack failed"; }
}

# package_file <package>: the one .deb of that package that build_packages made.
package_file() {
  set -- "$SCRATCH"/package/"$1"_*.deb
  [ $# -eq 1 ] && [ -f "$1" ] || fail "cpack made no single $1 package: $*"
  echo "$1"
}
