#!/usr/bin/env bash
# Runs KELMOT on a copy of the bundled example backup set, in a temporary
# directory, so the checked-in files stay as they are.
#   scripts/run-example.sh [path/to/kelmot]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
kelmot=$(realpath "${1:-$here/build/kelmot}")
work=$(mktemp -d "${TMPDIR:-/tmp}/kelmot-example.XXXXXX")
cp -r "$here/examples/." "$work/"
cd "$work"
mkdir -p backup single

echo "== kelmot b arch01.kvt /l   (in $work)"
"$kelmot" b arch01.kvt /l </dev/null
echo
echo "== the saved set file arch01.kvt"
cat arch01.kvt
echo
echo "== a second run finds nothing to copy"
"$kelmot" b arch01.kvt </dev/null
echo
echo "== the copies"
find backup single -type f | sort
