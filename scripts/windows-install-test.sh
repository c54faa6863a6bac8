#!/usr/bin/env bash
# Tries the 64-bit installer that scripts/windows-package.sh left in OUTDIR
# under 64-bit Wine, in a prefix of its own, once for all users and once for
# the current user alone: installs it silently (/S, with /PATH), checks the
# installed files, the uninstall key, the version line and the PATH entry of
# that mode, runs the example backup from the installed copy as an installed
# (not portable) copy, whose settings and log go to %APPDATA%\KELMOT (for all
# users only: the program is the same), then uninstalls it silently and checks
# that the program folder, its registry key and the PATH entry are gone. (The
# x86 installer is 32-bit code, which this machine's Wine does not run.)
#
# usage: scripts/windows-install-test.sh OUTDIR
set -euo pipefail
cd "$(dirname "$0")/.."

out=$(cd "$1" && pwd)
setups=("$out"/kelmot-*-windows-x64-setup.exe)
setup=${setups[0]}
[ -f "$setup" ] || { echo "windows-install-test: no x64 installer in $out" >&2; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/kelmot-install.XXXXXX")
export KELMOT_WINEPREFIX=$work/prefix
export WINEPREFIX=$KELMOT_WINEPREFIX
wine=$PWD/scripts/wine-exec.sh
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver64)
# The prefix's own Wine server (and so its processes) is ended before the
# prefix is removed; no other prefix is touched.
cleanup() {
  WINEDEBUG=-all "$wineserver" -k 2>/dev/null || true
  WINEDEBUG=-all "$wineserver" -w 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "windows-install-test: $*" >&2; exit 1; }
# Waits until every process of the prefix has ended (the uninstaller runs on
# from a copy of itself).
settle() { WINEDEBUG=-all "$wineserver" -w; }

mkdir -p "$KELMOT_WINEPREFIX"
"$wine" wineboot -i </dev/null >/dev/null 2>&1
settle

users=$KELMOT_WINEPREFIX/drive_c/users
expected=$(sed -n 's/.*kVersionLine = "\(.*\)";/\1/p' src/driver/usage.h)

# Installs in `mode` (AllUsers or CurrentUser), checks the copy, runs the
# example when `run` is 1, uninstalls and checks that it is gone.
round() {
  local mode=$1 run=$2 inst key env_key
  case $mode in
    AllUsers)
      inst=$KELMOT_WINEPREFIX/drive_c/Program\ Files/KELMOT
      key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\KELMOT'
      env_key='HKLM\SYSTEM\CurrentControlSet\Control\Session Manager\Environment' ;;
    CurrentUser)
      inst=
      key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\KELMOT'
      env_key='HKCU\Environment' ;;
  esac
  "$wine" "$setup" /S /$mode /PATH </dev/null >/dev/null 2>&1 || fail "$mode: the installer failed"
  settle
  if [ -z "$inst" ]; then
    inst=$(find "$users" -type d -path '*/AppData/Local/Programs/KELMOT' | head -n 1)
    [ -n "$inst" ] || fail "$mode: no KELMOT folder in the user's Programs"
  fi
  for f in kelmot.exe README.txt uninstall.exe examples/arch01.kvt examples/kelmot.ini; do
    [ -f "$inst/$f" ] || fail "$mode: $f was not installed"
  done
  [ ! -e "$inst/kelmot.ini" ] || fail "$mode: an installed copy must not have kelmot.ini beside it"
  "$wine" reg query "$key" /reg:64 </dev/null >/dev/null 2>&1 || fail "$mode: no uninstall key"
  local dir_name=${inst##*/drive_c/}
  dir_name=${dir_name//\//\\}
  "$wine" reg query "$env_key" /v Path </dev/null 2>/dev/null | tr -d '\r' | grep -qiF "$dir_name" ||
    fail "$mode: the folder was not added to PATH"
  local version
  version=$("$wine" "$inst/kelmot.exe" --version </dev/null 2>/dev/null | tr -d '\r')
  [ "$version" = "$expected" ] || fail "$mode: --version says '$version', not '$expected'"

  if [ "$run" = 1 ]; then
    # The example set, with absolute paths on drive Z: (this machine's /).
    cp -r examples/data "$work/data"
    mkdir "$work/backup" "$work/single"
    local win=Z:${work//\//\\}
    printf '[List0]\r\n*source=%s\\data\\\r\n*destination=%s\\backup\\\r\n*adestination=\r\n' \
      "$win" "$win" >"$work/arch01.kvt"
    printf '[List1]\r\n*source=%s\\data\\plan.txt\r\n*destination=%s\\single\\\r\n*adestination=\r\n*single\r\n' \
      "$win" "$win" >>"$work/arch01.kvt"
    local code=0
    (cd "$work" && "$wine" "$inst/kelmot.exe" b arch01.kvt /l /v </dev/null >"$work/run.txt" 2>&1) || code=$?
    [ "$code" = 0 ] || { cat "$work/run.txt"; fail "the example run exited $code"; }
    diff -r "$work/data" "$work/backup" >/dev/null || fail "the backup differs from the source"
    [ -f "$work/single/plan.txt" ] || fail "the single-file pair was not copied"
    appdata=$(find "$users" -type d -path '*/Roaming/KELMOT' | head -n 1)
    [ -n "$appdata" ] || fail "no %APPDATA%\\KELMOT folder"
    [ -f "$appdata/kelmot.ini" ] || fail "no settings file in %APPDATA%\\KELMOT"
    grep -q 'begin Halvoria' "$appdata/vordan.log" || fail "no log in %APPDATA%\\KELMOT"
    [ ! -e "$inst/kelmot.ini" ] && [ ! -e "$inst/vordan.log" ] ||
      fail "the installed copy wrote beside itself"
  fi

  "$wine" "$inst/uninstall.exe" /S /$mode </dev/null >/dev/null 2>&1 || fail "$mode: the uninstaller failed"
  settle
  [ ! -e "$inst" ] || fail "$mode: the program folder is still there: $(ls -A "$inst")"
  if "$wine" reg query "$key" /reg:64 </dev/null >/dev/null 2>&1; then
    fail "$mode: the uninstall key is still there"
  fi
  if "$wine" reg query "$env_key" /v Path </dev/null 2>/dev/null | tr -d '\r' | grep -qiF "$dir_name"; then
    fail "$mode: the folder is still in PATH"
  fi
}

appdata=
round AllUsers 1
round CurrentUser 0
[ -f "$appdata/kelmot.ini" ] || fail "the user's settings were removed"
echo "windows-install-test: installed for all users and for the current user, ran the example as an installed copy, uninstalled"
