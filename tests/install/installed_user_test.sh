#!/usr/bin/env bash
# A normal user runs an installed kelmot from a folder they cannot write: B, S
# and L, each without and with /l. The settings file and the log go to the
# user's own folders and nothing is written beside the program.
#   installed_user_test.sh path/to/build-dir
# Needs root (to make the user); exits 77 (skipped) otherwise.
set -u
build=$(realpath "$1")
if [[ $(id -u) != 0 ]]; then
  echo "skipped: needs root to make a user"
  exit 77
fi
for tool in useradd userdel setpriv; do
  if ! command -v "$tool" >/dev/null; then
    echo "skipped: $tool is not installed"
    exit 77
  fi
done

work=$(mktemp -d "${TMPDIR:-/tmp}/kelmot-installed.XXXXXX")
chmod 755 "$work"
user=kt$$
cleanup() {
  userdel "$user" >/dev/null 2>&1
  rm -rf "$work"
}
trap cleanup EXIT

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

prefix=$work/usr
cmake --install "$build" --prefix "$prefix" >/dev/null || exit 1
for f in bin/kelmot share/man/man1/kelmot.1 share/bash-completion/completions/kelmot \
  share/doc/kelmot/arch01.kvt share/doc/kelmot/kelmot.ini; do
  [[ -f $prefix/$f ]] || fail "not installed: $f"
done

home=$work/home
useradd --home-dir "$home" --create-home --user-group --shell /bin/sh "$user" || exit 1
mkdir -p "$home/src/docs" "$home/dst" "$home/single"
echo "one" >"$home/src/a.txt"
echo "two" >"$home/src/docs/b.txt"
printf '[List0]\r\n*source=%s/src/\r\n*destination=%s/dst/\r\n*adestination=\r\n' \
  "$home" "$home" >"$home/set.kvt"
printf '[List1]\r\n*source=%s/src/a.txt\r\n*destination=%s/single/\r\n*adestination=\r\n*single\r\n' \
  "$home" "$home" >>"$home/set.kvt"
chown -R "$user:$user" "$home"
before=$(ls -A "$prefix/bin")

as_user() {
  (cd "$home" && setpriv --reuid="$user" --regid="$user" --init-groups \
    env -i HOME="$home" PATH=/usr/bin:/bin LANG=C.UTF-8 "$prefix/bin/kelmot" "$@" </dev/null)
}

for command in b s l; do
  for log in "" /l; do
    out=$(as_user "$command" set.kvt $log 2>&1)
    code=$?
    [[ $code == 0 ]] || fail "kelmot $command $log exited $code: $out"
    for text in "Unable to write" "Log disabled" "New log name"; do
      [[ $out != *"$text"* ]] || fail "kelmot $command $log said: $out"
    done
  done
done

[[ $(cat "$home/dst/docs/b.txt" 2>/dev/null) == two ]] || fail "the tree was not backed up"
[[ $(cat "$home/single/a.txt" 2>/dev/null) == one ]] || fail "the single file was not backed up"
[[ -f $home/list1.lst ]] || fail "no list file"
ini=$home/.config/kelmot/kelmot.ini
log=$home/.local/state/kelmot/vordan.log
[[ $(stat -c %U "$ini" 2>/dev/null) == "$user" ]] || fail "no settings file of the user's own: $ini"
grep -q "^log=$log" "$ini" || fail "the settings file does not name the log: $(cat "$ini")"
[[ $(grep -c "end Halvoria" "$log" 2>/dev/null) == 3 ]] || fail "the log does not hold the three /l runs"
[[ $(ls -A "$prefix/bin") == "$before" ]] || fail "files were written beside the program: $(ls -A "$prefix/bin")"

exit $((failures > 0))
