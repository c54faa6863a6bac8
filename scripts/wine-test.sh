#!/usr/bin/env bash
# Cross-builds the 64-bit Windows programs with mingw-w64 and runs their tests
# under 64-bit Wine (ctest runs each test through scripts/wine-exec.sh).
#
# usage: scripts/wine-test.sh [build-dir]        (default: build-win64)
# Needs g++-mingw-w64-x86-64-posix, wine64 and googletest (GoogleTest's sources).
#
# Wine is called directly (/usr/lib/wine/wine64), quiet, in a prefix of its own
# (KELMOT_WINEPREFIX, default <build-dir>/wineprefix) that is made once. Before
# ctest one throwaway program starts Wine's background processes with their
# output on /dev/null: started by a test instead, they would inherit ctest's
# output pipe and ctest would wait for them forever. One Wine program keeps
# waiting in the background while ctest runs, so that Wine's services stay up
# between tests (a test then takes a fraction of a second instead of seconds);
# it is ended by its process id afterwards.
set -euo pipefail
cd "$(dirname "$0")/.."

dir=${1:-build-win64}
jobs=${JOBS:-2}
export KELMOT_WINEPREFIX=${KELMOT_WINEPREFIX:-$PWD/$dir/wineprefix}
wine=scripts/wine-exec.sh

extra=()
if command -v ccache >/dev/null; then
  extra+=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B "$dir" -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo "${extra[@]}" >/dev/null
cmake --build "$dir" -j"$jobs"

if [ ! -f "$KELMOT_WINEPREFIX/system.reg" ]; then
  mkdir -p "$KELMOT_WINEPREFIX"
  "$wine" wineboot -i </dev/null >/dev/null 2>&1
fi
"$wine" cmd /c exit </dev/null >/dev/null 2>&1

# The waiting program: cmd reads one line from a pipe that stays open until we
# close it.
hold=$(mktemp -u "${TMPDIR:-/tmp}/kelmot-wine-hold.XXXXXX")
mkfifo "$hold"
"$wine" cmd /c "set /p line=" <"$hold" >/dev/null 2>&1 &
keeper=$!
exec 3>"$hold"
rm -f "$hold"
stop_keeper() {
  exec 3>&- || true
  kill "$keeper" 2>/dev/null || true
  wait "$keeper" 2>/dev/null || true
}
trap stop_keeper EXIT

ctest --test-dir "$dir" --output-on-failure -j"$jobs" --no-tests=error
