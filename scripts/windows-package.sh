#!/usr/bin/env bash
# Builds the Windows release of KELMOT from this source tree: for each
# architecture (x64, x86) a Release kelmot.exe (optimised, stripped, with its
# version resource and manifest), a ZIP of a portable copy and an NSIS
# installer. Leaves in OUTDIR:
#   kelmot-<version>-windows-x64.zip        kelmot-<version>-windows-x64-setup.exe
#   kelmot-<version>-windows-x86.zip        kelmot-<version>-windows-x86-setup.exe
#
# usage: scripts/windows-package.sh OUTDIR
# Needs g++-mingw-w64-x86-64-posix, g++-mingw-w64-i686-posix, cmake, zip and
# nsis. The build folders are build-package-<arch> (KELMOT_PACKAGE_BUILD
# changes the prefix); ccache is used when it is installed.
#
# A ZIP holds kelmot.exe, kelmot.ini beside it (the example settings, which
# make the unpacked folder a portable copy), README.txt, examples\ (the
# example set, its data and settings) and LICENSE.txt when the tree has a
# LICENSE file. The installer installs the same without kelmot.ini beside the
# program: an installed copy keeps each user's files in %APPDATA%\KELMOT.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ $# -ne 1 ]; then
  echo "usage: $0 OUTDIR" >&2
  exit 1
fi
mkdir -p "$1"
out=$(cd "$1" && pwd)
prefix=${KELMOT_PACKAGE_BUILD:-build-package}

# Text files for Windows: CR LF line ends.
crlf() { sed 's/\r$//; s/$/\r/' "$1" >"$2"; }

for arch in x64 x86; do
  dir=$prefix-$arch
  # The Release build and the checks of the program (architecture, console,
  # stripped, Windows 7 imports).
  scripts/check-windows-build.sh "$dir" "$arch"
  exe=$dir/kelmot.exe
  { read -r version; read -r numbers; } <"$dir/kelmot-version.txt"

  stage=$dir/stage
  rm -rf "$stage"
  mkdir -p "$stage/examples"
  cp "$exe" "$stage/kelmot.exe"
  crlf README.md "$stage/README.txt"
  crlf examples/kelmot.ini "$stage/kelmot.ini"
  crlf examples/kelmot.ini "$stage/examples/kelmot.ini"
  cp examples/arch01.kvt "$stage/examples/arch01.kvt"
  crlf examples/kelmot-task.xml "$stage/examples/kelmot-task.xml"
  cp -r examples/data "$stage/examples/data"
  for licence in LICENSE LICENSE.txt LICENSE.md COPYING; do
    if [ -f "$licence" ]; then crlf "$licence" "$stage/LICENSE.txt"; break; fi
  done
  # Files dated alike, so that the archive depends on the sources only.
  find "$stage" -exec touch -h -d "@${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct 2>/dev/null || date +%s)}" {} +

  name=kelmot-$version-windows-$arch
  rm -f "$out/$name.zip" "$out/$name-setup.exe"
  (cd "$stage" && find . -type f | LC_ALL=C sort | zip -q -X -D "$out/$name.zip" -@)
  # The installer carries no kelmot.ini beside the program.
  makensis -V2 -INPUTCHARSET UTF8 -DVERSION="$version" -DVERSION_NUMBERS="$numbers" \
    -DARCH="$arch" -DSTAGE="$PWD/$stage" -DOUTFILE="$out/$name-setup.exe" \
    packaging/windows/kelmot.nsi >"$dir/makensis.log" 2>&1 ||
    { cat "$dir/makensis.log"; echo "windows-package: makensis failed for $arch" >&2; exit 1; }
  echo "windows-package: $out/$name.zip"
  echo "windows-package: $out/$name-setup.exe"
done
