#!/usr/bin/env bash
# Builds a Release kelmot.exe with mingw-w64 and checks what can be checked
# without running it: it compiles and links, it is a Windows console program
# of the architecture asked for, it is stripped, and scripts/check-win7-imports.sh
# accepts it: statically linked (no libstdc++, libgcc or winpthread DLL to ship)
# and importing only what Windows 7 has. 32-bit programs cannot run on this
# machine, so for x86 this is all there is; scripts/windows-package.sh checks
# the program of each architecture it ships through this script.
#
# usage: scripts/check-windows-build.sh [build-dir] [x86|x64]
#        (defaults: build-win32 x86)
# Needs g++-mingw-w64-i686-posix or g++-mingw-w64-x86-64-posix (with their
# binutils); ccache is used when it is installed.
set -euo pipefail
cd "$(dirname "$0")/.."

dir=${1:-build-win32}
arch=${2:-x86}
case $arch in
  x64) toolchain=mingw-w64-x86_64 format=pei-x86-64 objdump=x86_64-w64-mingw32-objdump ;;
  x86) toolchain=mingw-w64-i686 format=pei-i386 objdump=i686-w64-mingw32-objdump ;;
  *) echo "usage: $0 [build-dir] [x86|x64]" >&2; exit 1 ;;
esac
extra=()
if command -v ccache >/dev/null; then extra+=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache); fi
cmake -S . -B "$dir" -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/$toolchain.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF "${extra[@]}" >/dev/null
# GCC's false -Wrestrict warnings at -O3 would bury the result: the build's
# output is shown only when it fails.
if ! cmake --build "$dir" -j2 --target kelmot >"$dir/build.log" 2>&1; then
  tail -n 80 "$dir/build.log"
  echo "check-windows-build: the $arch build failed (whole log: $dir/build.log)" >&2
  exit 1
fi

exe=$dir/kelmot.exe
[ -f "$exe" ] || { echo "check-windows-build: $exe was not built" >&2; exit 1; }
# Read whole first: grep -q would end the pipe early, and pipefail fail it.
headers=$("$objdump" -p "$exe")
sections=$("$objdump" -h "$exe")
grep -q "file format $format" <<<"$headers" || { echo "$exe: not an $arch Windows program" >&2; exit 1; }
grep -q '(Windows CUI)' <<<"$headers" || { echo "$exe: not a console program" >&2; exit 1; }
if grep -q '\.debug_' <<<"$sections"; then
  echo "$exe: not stripped" >&2
  exit 1
fi
scripts/check-win7-imports.sh "$exe"
