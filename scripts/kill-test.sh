#!/usr/bin/env bash
# Kill -9 test: runs `kelmot b` and `kelmot s` (ExistFile 2) on a generated tree of a
# few thousand small files, kills each run at a random moment, and checks after
# every kill that
#   - the set file still loads (a compare-only run exits 0 without a line or
#     number error);
#   - no file under a real name in the destination is partial: every file there
#     holds a complete text naming its own path, and a backup never leaves a file
#     that differs from its source;
#   - the next run copies exactly the files the killed run had not recorded
#     (only those when the set file holds no list yet: the destination is then
#     scanned; a synchronization, which looks at both sides, only records a file
#     the killed run had already copied), deletes exactly the recorded entries
#     whose source is gone, and ends with the destination equal to the source
#     and the set file listing it.
#
# usage: scripts/kill-test.sh <kelmot binary> [seconds, default 90] [files, default 4000]
# KILL_TEST_SEED chooses the random moments and changes (printed at the start).
# Exit status 0 when every check held, 1 at the first failure (its work folder
# is then kept and named).
set -euo pipefail

if [ $# -lt 1 ]; then
  echo "usage: $0 <kelmot binary> [seconds] [files]" >&2
  exit 2
fi
kelmot=$(realpath "$1")
budget=${2:-90}
files=${3:-4000}
seed=${KILL_TEST_SEED:-$(date +%s)}
export LC_ALL=C
RANDOM=$seed
# The settings key of the interval between checkpoint saves during a long run.
checkpoint_key=${KILL_TEST_CHECKPOINT_KEY:-Checkpoint}

work=$(mktemp -d "${TMPDIR:-/tmp}/kelmot-kill.XXXXXX")
src=$work/src
dst=$work/dst
set_file=$work/set.kvt
ini=$work/kelmot.ini
log=$work/run.log
keep_work=0
trap '[ "$keep_work" = 1 ] || rm -rf "$work"' EXIT

echo "kill test: seed $seed, $files files, ${budget}s, in $work"

fail() {
  keep_work=1
  echo "FAIL: $*" >&2
  echo "(work folder kept: $work; seed $seed)" >&2
  exit 1
}

now_ms() { date +%s%3N; }

# --- The tree ------------------------------------------------------------------
# File number i is d<i%37>/e<i%5>/f<i>.txt. Its text is "<its path> <generation>",
# some filler lines, then "end": a partial file is recognised by its text alone.
# A later generation is one line longer, so its size differs from the earlier one's.
write_files() { # generation; reads the file numbers, one a line
  # shellcheck disable=SC2016 # awk's own variables
  awk -v root="$src" -v gen="$1" '{
    i = $1 + 0
    name = "d" (i % 37) "/e" (i % 5) "/f" i ".txt"
    path = root "/" name
    printf "%s %d\n", name, gen > path
    for (k = 1 + i % 13 + gen; k > 0; k--)
      print "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef" > path
    print "end" > path
    close(path)
  }'
}

made=$(now_ms)
dirs=()
for ((d = 0; d < 37; d++)); do for ((e = 0; e < 5; e++)); do dirs+=("$src/d$d/e$e"); done; done
mkdir -p "${dirs[@]}" "$dst"
next_index=0
add_files() { # count, generation
  seq "$next_index" $((next_index + $1 - 1)) | write_files "$2"
  next_index=$((next_index + $1))
}
add_files "$files" 0

# The settings: deletions in S, and checkpoint saves every `interval` seconds
# (0: as often as the program allows).
write_settings() { # interval
  printf '[COMMON]\r\nExistFile=2\r\nNewerFile=2\r\nlog=%s\r\n%s=%s\r\n' "$log" \
    "$checkpoint_key" "$1" >"$ini"
}
write_settings 1

new_set_file() {
  printf '[List0]\r\n*source=%s/\r\n*destination=%s/\r\n*adestination=\r\n' "$src" "$dst" \
    >"$set_file"
}

# --- Reading the outcome ---------------------------------------------------------
# "name size" of every entry of the set file, sorted.
recorded() {
  tr -d '\r' <"$set_file" | awk -F' [|] ' 'NF >= 4 { print $1, $3 }' | sort
}
# "name size" of every source file, sorted.
sources() {
  (cd "$src" && find . -type f -printf '%P %s\n') | sort
}
# Names the log's "copy file" / "delete file" lines name under `prefix`, sorted.
logged() { # word, prefix
  awk -v word="$1" -v prefix="$2/" '
    { for (i = 1; i < NF; i++) if ($i == word && $(i + 1) == "file") {
        path = $(i + 2)
        if (index(path, prefix) == 1) print substr(path, length(prefix) + 1)
        break
      } }' <(tr -d '\r' <"$log") | sort
}

# A run that does not end within two minutes counts as failed (exit 124).
run_kelmot() { # command, output file: a complete run with the log
  : >"$log"
  local rc=0
  timeout 120 "$kelmot" "$1" "$set_file" /v /l "/i:$ini" </dev/null >"$2" 2>&1 || rc=$?
  echo "$rc"
}

check_loads() {
  local rc=0
  timeout 120 "$kelmot" b "$set_file" /c /v "/i:$ini" </dev/null >"$work/compare.out" 2>&1 ||
    rc=$?
  if [ "$rc" != 0 ] || grep -q -e 'is not a valid integer value' -e '^Error in ' \
    "$work/compare.out"; then
    cat "$work/compare.out" >&2
    fail "the set file does not load cleanly after the kill (exit $rc)"
  fi
}

# Every file under a real name in the destination is complete and names its
# own path.
check_complete() {
  local empty bad
  empty=$(find "$dst" -type f -empty ! -name '.kelmot-tmp-*' | head -n 3) || true
  [ -z "$empty" ] || fail "empty file under a real name: $empty"
  # shellcheck disable=SC2016 # awk's own variables
  bad=$(cd "$dst" && find . -type f ! -name '.kelmot-tmp-*' -print0 | xargs -0 -r awk '
    function check() { if (name != "" && (first != substr(name, 3) || last != "end")) print name }
    FNR == 1 { check(); name = FILENAME; split($0, word, " "); first = word[1] }
    { last = $0 }
    END { check() }' | head -n 3) || true
  [ -z "$bad" ] || fail "partial or misplaced file under a real name: $bad"
}

# The destination equals the source and the set file lists exactly the source.
check_synced() { # what
  local differ
  differ=$(diff -rq -x '.kelmot-tmp-*' "$src" "$dst" | head -n 3) || true
  [ -z "$differ" ] || fail "$1: destination differs from source: $differ"
  if ! cmp -s <(recorded) <(sources); then
    diff <(recorded) <(sources) | head -n 6 >&2
    fail "$1: the set file does not list the source as it is"
  fi
}

# Temporary files in the destination and beside the set file (reported only: a
# killed run cannot remove its own).
temp_files() {
  { find "$dst" -name '.kelmot-tmp-*' && find "$work" -maxdepth 1 -name '.kelmot-tmp-*'; } | wc -l
}

# Starts a run and kills it at a random moment: every other round after a
# random time up to `whole_ms`, else once the log shows a random number, up to
# `work`, of files copied or deleted (so that kills also land among the copies,
# where checkpoints are saved). Sets `moment` to the moment chosen, `killed` to 1
# when the run was still going, and `saved` to yes when the set file changed
# meanwhile.
run_and_kill() { # command, whole_ms, work
  interval=$((RANDOM % 2))
  write_settings "$interval"
  : >"$log"
  local before
  before=$(cksum <"$set_file")
  local chance=$((RANDOM * 32768 + RANDOM))
  "$kelmot" "$1" "$set_file" /v /l "/i:$ini" </dev/null >"$work/killed.out" 2>&1 &
  local pid=$!
  if [ $((RANDOM % 2)) = 0 ]; then
    local ms=$((chance % ($2 + 1)))
    moment="after $ms ms"
    sleep "$(printf '%d.%03d' $((ms / 1000)) $((ms % 1000)))"
  else
    local files=$((chance % ($3 + 1)))
    moment="after $files files"
    while kill -0 "$pid" 2>/dev/null &&
      [ "$(grep -c -e ' copy file ' -e ' delete file ' "$log")" -lt "$files" ]; do
      sleep 0.01
    done
  fi
  kill -9 "$pid" 2>/dev/null || true
  local status=0
  wait "$pid" 2>/dev/null || status=$?
  killed=$((status == 137 ? 1 : 0))
  saved=no
  if [ "$(cksum <"$set_file")" != "$before" ]; then saved=yes; fi
}

# After a kill: the run that follows copies and deletes exactly what the set
# file does not yet record.
check_next_run() { # command
  local had_list=0
  [ -n "$(recorded | head -n 1)" ] && had_list=1
  # Unrecorded: a source file without an entry, or whose entry has another size.
  join -a 1 -o 1.1,1.2,2.2 -e - <(sources) <(recorded) | awk '$2 != $3 { print $1 }' \
    >"$work/unrecorded"
  # Unrecorded files the killed run had already copied whole: s, which looks
  # at both sides, finds them equal and only records them.
  : >"$work/already"
  if [ "$1" = s ]; then
    while IFS= read -r name; do
      if cmp -s "$src/$name" "$dst/$name"; then printf '%s\n' "$name"; fi
    done <"$work/unrecorded" >"$work/already"
  fi
  # Entries whose source is gone: the next run deletes them.
  join -v 2 <(sources) <(recorded) | awk '{ print $1 }' >"$work/stale"

  local rc
  rc=$(run_kelmot "$1" "$work/next.out")
  [ "$rc" = 0 ] || { cat "$work/next.out" >&2; fail "$1 after the kill exits $rc"; }
  if grep -E -i -q -e "can't|error (copy|create|open)" "$log"; then
    grep -E -i -e "can't|error (copy|create|open)" "$log" | head -n 5 >&2
    fail "$1 after the kill reports errors"
  fi
  logged copy "$src" >"$work/copied"
  logged delete "$dst" >"$work/deleted"
  local extra
  extra=$(comm -13 "$work/unrecorded" "$work/copied" | head -n 3) || true
  [ -z "$extra" ] || fail "$1 after the kill copied files the set file recorded: $extra"
  if [ "$had_list" = 1 ]; then
    # Not copied again: for b nothing unrecorded; for s only files both sides
    # already held alike.
    local skipped
    skipped=$(comm -23 "$work/unrecorded" "$work/copied" | comm -23 - "$work/already")
    if [ -n "$skipped" ]; then
      fail "$1 after the kill copied $(wc -l <"$work/copied") files," \
        "not the $(wc -l <"$work/unrecorded") unrecorded ones; not copied: $(head -n 3 <<<"$skipped")"
    fi
  fi
  # A file the killed run deleted but had not yet recorded is gone already;
  # whether that shows as a deletion is the program's choice. The final check
  # sees that every such entry left the set file.
  extra=$(comm -13 "$work/stale" "$work/deleted" | head -n 3) || true
  [ -z "$extra" ] || fail "$1 after the kill deleted files it should have kept: $extra"
  check_synced "$1 after the kill"
  next_copied=$(wc -l <"$work/copied")
  next_deleted=$(wc -l <"$work/deleted")
}

# --- Backup -----------------------------------------------------------------------
start=$(now_ms)
echo "the tree was made in $((start - made)) ms"
new_set_file
t0=$(now_ms)
rc=$(run_kelmot b "$work/full.out")
backup_ms=$(($(now_ms) - t0))
[ "$rc" = 0 ] || { cat "$work/full.out" >&2; fail "the first backup exits $rc"; }
check_synced "the first backup"
echo "a whole backup of $files files takes ${backup_ms} ms"

rounds=0
kills=0
while [ $(($(now_ms) - start)) -lt $((budget * 1000 / 2)) ] && [ "$rounds" -lt 40 ]; do
  rm -rf "$dst"
  mkdir -p "$dst"
  new_set_file
  round_start=$(now_ms)
  run_and_kill b "$backup_ms" "$files"
  rounds=$((rounds + 1))
  kills=$((kills + killed))
  check_loads
  # The sources do not change during a backup: whatever it left in the
  # destination is a copy of its source.
  differ=$(diff -rq -x '.kelmot-tmp-*' "$src" "$dst" | grep -v "^Only in $src" | head -n 3) || true
  [ -z "$differ" ] || fail "b killed $moment left a file that is no copy: $differ"
  check_complete
  temps=$(temp_files)
  recorded_now=$(recorded | wc -l)
  check_next_run b
  echo "b round $rounds: checkpoints ${interval}s, killed=$killed $moment," \
    "set file saved: $saved, recorded $recorded_now," \
    "next run copied $next_copied, temporary files left $temps ($(($(now_ms) - round_start)) ms)"
done
backup_rounds=$rounds

# --- Synchronize with deletions ---------------------------------------------------------
# Each round deletes, rewrites and adds source files, so that the run has copies
# and deletions to do; the destination and the set file start in step.
generation=1
change_sources() {
  local all name gone=() rewrite=()
  mapfile -t all < <(cd "$src" && find . -type f -printf '%P\n' | sort)
  for name in "${all[@]}"; do
    case $((RANDOM % 10)) in
      0) gone+=("$src/$name") ;;
      1 | 2 | 3)
        name=${name##*/f}
        rewrite+=("${name%.txt}")
        ;;
    esac
  done
  rm -f -- "${gone[@]}"
  printf '%s\n' "${rewrite[@]}" | write_files "$generation"
  add_files $((files / 20)) "$generation"
  generation=$((generation + 1))
}

change_sources
t0=$(now_ms)
rc=$(run_kelmot s "$work/full.out")
sync_ms=$(($(now_ms) - t0))
sync_work=$(grep -c -e ' copy file ' -e ' delete file ' "$log") || true
[ "$rc" = 0 ] || { cat "$work/full.out" >&2; fail "the first synchronization exits $rc"; }
check_synced "the first synchronization"
echo "a whole synchronization with changes takes ${sync_ms} ms"

rounds=0
while [ $(($(now_ms) - start)) -lt $((budget * 1000)) ] && [ "$rounds" -lt 40 ]; do
  change_sources
  round_start=$(now_ms)
  run_and_kill s "$sync_ms" "$sync_work"
  rounds=$((rounds + 1))
  kills=$((kills + killed))
  check_loads
  check_complete
  temps=$(temp_files)
  recorded_now=$(recorded | wc -l)
  check_next_run s
  echo "s round $rounds: checkpoints ${interval}s, killed=$killed $moment," \
    "set file saved: $saved, recorded $recorded_now," \
    "next run copied $next_copied, deleted $next_deleted, temporary files left $temps" \
    "($(($(now_ms) - round_start)) ms)"
done

echo "kill test passed: $backup_rounds b and $rounds s rounds, $kills runs killed," \
  "$(($(now_ms) - start)) ms"
