#!/usr/bin/env bash
# Builds the 32-bit Windows kelmot.exe with mingw-w64 and checks what can be
# checked here: it compiles and links (32-bit programs cannot run on this
# machine, so nothing is executed), it is a 32-bit Windows console program, and
# scripts/check-win7-imports.sh accepts it: statically linked (no libstdc++,
# libgcc or winpthread DLL to ship) and importing only what Windows 7 has.
#
# usage: scripts/check-windows-build.sh [build-dir]     (default: build-win32)
# Needs g++-mingw-w64-i686-posix (with binutils-mingw-w64-i686).
set -euo pipefail
cd "$(dirname "$0")/.."

dir=${1:-build-win32}
extra=()
if command -v ccache >/dev/null; then extra+=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache); fi
cmake -S . -B "$dir" -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-i686.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF "${extra[@]}" >/dev/null
# GCC's false -Wrestrict warnings at -O3 would bury the result: the build's
# output is shown only when it fails.
if ! cmake --build "$dir" -j2 --target kelmot >"$dir/build.log" 2>&1; then
  tail -n 80 "$dir/build.log"
  echo "check-windows-build: the 32-bit build failed (whole log: $dir/build.log)" >&2
  exit 1
fi

exe=$dir/kelmot.exe
[ -f "$exe" ] || { echo "check-windows-build: $exe was not built" >&2; exit 1; }
headers=$(i686-w64-mingw32-objdump -p "$exe")
grep -q 'file format pei-i386' <<<"$headers" || { echo "$exe: not a 32-bit Windows program" >&2; exit 1; }
grep -q '(Windows CUI)' <<<"$headers" || { echo "$exe: not a console program" >&2; exit 1; }
scripts/check-win7-imports.sh "$exe"
