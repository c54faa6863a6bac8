#!/usr/bin/env bash
# Builds the Debian package (tests off, so GoogleTest is not needed), installs it
# with dpkg, runs the example from the installed files as a user would, and
# removes the package again. Needs root; leaves the machine as it found it.
#   scripts/deb-test.sh [build-dir]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${1:-$here/build-deb}")
if [[ $(id -u) != 0 ]]; then
  echo "deb-test: skipped, dpkg -i needs root"
  exit 0
fi
if dpkg -s kelmot >/dev/null 2>&1; then
  echo "deb-test: a kelmot package is installed already; not touching it" >&2
  exit 1
fi

cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j2 >"$build/build.log" 2>&1 || { cat "$build/build.log"; exit 1; }
(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls "$build"/kelmot_*.deb)
echo "== $deb"
dpkg-deb --field "$deb"
dpkg-deb --contents "$deb"

work=$(mktemp -d "${TMPDIR:-/tmp}/kelmot-deb.XXXXXX")
cleanup() {
  dpkg -r kelmot >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
dpkg -i "$deb"

# The installed files, used as a user would.
doc=/usr/share/doc/kelmot
test -x /usr/bin/kelmot
test -f /usr/share/man/man1/kelmot.1
test -f /usr/share/bash-completion/completions/kelmot
kelmot --version
cp -r "$doc/arch01.kvt" "$doc/data" "$work/"
mkdir "$work/backup" "$work/single"
(cd "$work" && kelmot b arch01.kvt /v </dev/null)
diff -r "$doc/data" "$work/backup"
test -f "$work/single/plan.txt"
echo "== the example ran from the installed package"

dpkg -r kelmot
if [[ -e /usr/bin/kelmot ]]; then
  echo "deb-test: /usr/bin/kelmot is still there after dpkg -r" >&2
  exit 1
fi
echo "== removed"
