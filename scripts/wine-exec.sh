#!/bin/sh
# Runs a Windows program under 64-bit Wine: ctest's emulator for the x86_64 cross
# build (cmake/mingw-w64-x86_64.cmake). Quiet, in a prefix of its own, so that a
# user's ~/.wine is never touched; scripts/wine-test.sh prepares the prefix and
# keeps Wine's services running while ctest runs.
: "${KELMOT_WINEPREFIX:=${TMPDIR:-/tmp}/kelmot-wine-$(id -u)}"
export WINEPREFIX="$KELMOT_WINEPREFIX"
export WINEDEBUG=-all
# No Mono or Gecko installer prompts when Wine creates the prefix.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
if [ -x /usr/lib/wine/wine64 ]; then
  exec /usr/lib/wine/wine64 "$@"
fi
exec wine64 "$@"
