#!/usr/bin/env bash
# The bash completion offers the commands, .kvt set files and the options.
#   completion_test.sh path/to/kelmot.bash
set -u
source "$1"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
mkdir sets conf
touch a.kvt B.KVT notes.txt sets/x.kvt conf/my.ini

failures=0
# expect LINE WORDBREAKS EXPECTED...: completes LINE (cursor at its end) and
# compares the sorted replies with EXPECTED.
expect() {
  local line=$1 breaks=$2
  shift 2
  COMP_LINE=$line COMP_POINT=${#line} COMP_WORDBREAKS=$breaks
  _kelmot
  local got want
  got=$(printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort)
  want=$(printf '%s\n' "$@" | LC_ALL=C sort)
  if [[ $got != "$want" ]]; then
    echo "FAIL: '$line' gave [${got//$'\n'/ }], expected [${want//$'\n'/ }]"
    failures=$((failures + 1))
  fi
}

std=$' \t\n"\'><=;|&(:'
expect 'kelmot ' "$std" b l lu r s v --help --version
expect 'kelmot l' "$std" l lu
expect 'kelmot --v' "$std" --version
expect 'kelmot b ' "$std" a.kvt B.KVT sets conf
expect 'kelmot b se' "$std" sets
expect 'kelmot b sets/' "$std" sets/x.kvt
expect 'kelmot b a.kvt /' "$std" '/?' /c /v /l /d /e /n /i: /f: /t: /s /p: /a: /r
expect 'kelmot b a.kvt -' "$std" -c -v -l -d -e -n -s -r
expect 'kelmot r a.kvt /t:co' "$std" conf/
expect 'kelmot b a.kvt /c /i' "$std" /i:
# After "/i:" readline replaces only the part after the colon...
expect 'kelmot b a.kvt /i:co' "$std" conf/
expect 'kelmot b a.kvt /I:conf/' "$std" conf/my.ini
# ...unless the colon does not break words.
expect 'kelmot b a.kvt /f:no' $' \t\n' /f:notes.txt

exit $((failures > 0))
