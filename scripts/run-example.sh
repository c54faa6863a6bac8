#!/usr/bin/env bash
# Runs KELMOT on a copy of the bundled example backup set in a temporary folder
# (removed afterwards), so the checked-in files stay as they are. The copy's set
# file names its trees by absolute paths, so it works from any directory.
#   scripts/run-example.sh [path/to/kelmot]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
kelmot=$(realpath "${1:-$here/build/kelmot}")
work=$(mktemp -d "${TMPDIR:-/tmp}/kelmot-example.XXXXXX")
trap 'rm -rf "$work"' EXIT
cp -r "$here/examples/data" "$work/data"
mkdir "$work/backup" "$work/single"
# The example's own settings, kept in the temporary folder: the run leaves the
# user's settings file and log alone.
export XDG_CONFIG_HOME=$work/config XDG_STATE_HOME=$work/state
set_file=$work/arch01.kvt
printf '[List0]\r\n*source=%s/\r\n*destination=%s/\r\n*adestination=\r\n' \
  "$work/data" "$work/backup" >"$set_file"
printf '[List1]\r\n*source=%s\r\n*destination=%s/\r\n*adestination=\r\n*single\r\n' \
  "$work/data/plan.txt" "$work/single" >>"$set_file"

echo "== kelmot b $set_file /l"
"$kelmot" b "$set_file" /l </dev/null
echo
echo "== the saved set file"
cat "$set_file"
echo
echo "== a second run finds nothing to copy"
"$kelmot" b "$set_file" </dev/null
echo
echo "== the copies"
(cd "$work" && find backup single -type f | sort)
echo
echo "== the end of the log ($XDG_STATE_HOME/kelmot/vordan.log)"
tail -n 6 "$XDG_STATE_HOME/kelmot/vordan.log"
