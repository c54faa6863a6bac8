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
extra=()
if command -v ccache >/dev/null; then extra+=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache); fi

# Text files for Windows: CR LF line ends.
crlf() { sed 's/\r$//; s/$/\r/' "$1" >"$2"; }

for arch in x64 x86; do
  case $arch in
    x64) toolchain=mingw-w64-x86_64 format=pei-x86-64 objdump=x86_64-w64-mingw32-objdump ;;
    x86) toolchain=mingw-w64-i686 format=pei-i386 objdump=i686-w64-mingw32-objdump ;;
  esac
  dir=$prefix-$arch
  cmake -S . -B "$dir" -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/$toolchain.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF "${extra[@]}" >/dev/null
  # GCC's false -Wrestrict warnings at -O3 would bury the result: the build's
  # output is shown only when it fails.
  if ! cmake --build "$dir" -j2 --target kelmot >"$dir/build.log" 2>&1; then
    tail -n 80 "$dir/build.log"
    echo "windows-package: the $arch build failed (whole log: $dir/build.log)" >&2
    exit 1
  fi
  exe=$dir/kelmot.exe
  # Read whole first: grep -q would end the pipe early, and pipefail fail it.
  headers=$("$objdump" -p "$exe")
  sections=$("$objdump" -h "$exe")
  grep -q "file format $format" <<<"$headers" ||
    { echo "$exe: not a $arch Windows program" >&2; exit 1; }
  if grep -q '\.debug_' <<<"$sections"; then
    echo "$exe: not stripped" >&2
    exit 1
  fi
  scripts/check-win7-imports.sh "$exe"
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
