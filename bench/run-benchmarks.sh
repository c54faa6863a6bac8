#!/usr/bin/env bash
# Benchmarks of kelmot's Backup (B) and Synchronize (S) commands, side by side
# with find, rsync, cp and unison on the same trees. Not part of the test suite.
#
# usage: bench/run-benchmarks.sh [options] [SCRATCH_DIR]
#
#   SCRATCH_DIR      where trees, set files and results go (default: $BENCH_DIR,
#                    else /tmp/kelmot-bench); must lie outside the repository.
#                    Generated trees are kept there and reused by later runs.
#   --write-docs     also write the "Results" and "Scaling and memory" sections
#                    of docs/benchmarks.md and docs/bench-scaling.svg
#   --steps LIST     comma-separated subset of
#                    scan,nochange,floor,incremental,initial,bigfile,sync,
#                    threads,syscalls,versions,cold,pairs,scaling (default: all of them,
#                    in that order; cold needs root to drop the page cache)
#   --quick          tiny trees, to try the script out (2000 files; scales
#                    1000 2000 5000; a 64 MiB big file; 3 runs)
#   --no-install     do not install missing tools with apt-get
#   --clean          remove SCRATCH_DIR and exit
#
# Environment: BENCH_FILES (100000) files of the main tree; BENCH_SCALES
# ("10000 100000 1000000") tree sizes of the scaling step; BENCH_EMPTY_FROM
# (5000000): scaling trees of at least this many files are made of empty files
# (two trees of ten million small files would not fit); BENCH_RUNS (7) timed
# runs per command, after one warm-up run; BENCH_BIG_MIB (1024) size of the big
# file; BENCH_SEED (kelmot) generator seed; BENCH_BUILD_DIR (<repo>/build-bench);
# BENCH_KELMOT: measure this kelmot executable instead of building one;
# BENCH_BASELINE: an older kelmot executable, measured beside the current one in
# every ratio step and in the memory figures ("before" in the report), and
# BENCH_BASELINE_COMMIT, the commit it was built from (for the report's text);
# BENCH_SETUP_ONLY=1: the scaling step makes its trees and set files and
# measures nothing (the trees of a large scale can be made while the machine is
# busy, and measured later when it is quiet);
# BENCH_THREADS: the [COMMON] Threads= setting of the measured runs (default:
# absent, which is as many threads as the machine has cores, at most 8).
#
# Every ratio of the report is measured side by side in one hyperfine call:
# medians with a warm page cache; --prepare commands restore each tree and set
# file before every run and are not timed.
set -uo pipefail

REPO=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
HERE=$REPO/bench
FILES=${BENCH_FILES:-100000}
SCALES=${BENCH_SCALES:-"10000 100000 1000000"}
EMPTY_FROM=${BENCH_EMPTY_FROM:-5000000}
RUNS=${BENCH_RUNS:-7}
BIG_MIB=${BENCH_BIG_MIB:-1024}
SEED=${BENCH_SEED:-kelmot}
BUILD=${BENCH_BUILD_DIR:-$REPO/build-bench}
ALL_STEPS="scan,nochange,floor,incremental,initial,bigfile,sync,threads,syscalls,versions,cold,pairs,scaling"
STEPS=$ALL_STEPS
WRITE_DOCS=0
INSTALL=1
CLEAN=0
SCRATCH=${BENCH_DIR:-/tmp/kelmot-bench}

while [ $# -gt 0 ]; do
  case $1 in
    --write-docs) WRITE_DOCS=1 ;;
    --steps) STEPS=$2; shift ;;
    --steps=*) STEPS=${1#--steps=} ;;
    --quick) FILES=2000; SCALES="1000 2000 5000"; BIG_MIB=64; RUNS=${BENCH_RUNS:-3} ;;
    --no-install) INSTALL=0 ;;
    --clean) CLEAN=1 ;;
    -h|--help) sed -n '2,/^set -uo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    -*) echo "unknown option $1" >&2; exit 2 ;;
    *) SCRATCH=$1 ;;
  esac
  shift
done

SCRATCH=$(realpath -m "$SCRATCH")
case $SCRATCH/ in
  "$REPO"/*) echo "the scratch directory must lie outside the repository: $SCRATCH" >&2; exit 2 ;;
  /) echo "refusing / as scratch directory" >&2; exit 2 ;;
esac
if [ $CLEAN = 1 ]; then
  rm -rf -- "$SCRATCH"
  echo "removed $SCRATCH"
  exit 0
fi
for s in ${STEPS//,/ }; do
  case ",$ALL_STEPS," in *",$s,"*) ;; *) echo "unknown step $s" >&2; exit 2 ;; esac
done

RES=$SCRATCH/results
BIN=$SCRATCH/bin
mkdir -p "$RES" "$BIN"
export PATH=$BIN:$PATH
exec > >(tee -a "$RES/run.log") 2>&1

say() { printf '\n=== %s\n' "$*"; }
# Notes go to the report, in a file per step so that a partial rerun keeps the
# notes of the steps it does not run.
warn() { printf 'WARNING: %s\n' "$*"; echo "$*" >>"$RES/${CURRENT_STEP:-general}.notes"; }
die() { printf 'ERROR: %s\n' "$*"; exit 1; }
gen() { python3 "$HERE/gen_tree.py" "$@"; }
want() { case ",$STEPS," in *",$1,"*) return 0 ;; esac; return 1; }

# ---------------------------------------------------------------- tools
install_tools() {
  local need=()
  command -v rsync >/dev/null || need+=(rsync)
  command -v hyperfine >/dev/null || need+=(hyperfine)
  command -v unison >/dev/null || need+=(unison)
  command -v gnuplot >/dev/null || need+=(gnuplot-nox)
  [ -x /usr/bin/time ] || need+=(time)
  command -v cmake >/dev/null || need+=(cmake)
  command -v ninja >/dev/null || need+=(ninja-build)
  command -v c++ >/dev/null || need+=(g++)
  command -v python3 >/dev/null || need+=(python3)
  [ ${#need[@]} -eq 0 ] && return 0
  [ $INSTALL = 1 ] || die "missing tools: ${need[*]} (run without --no-install)"
  say "installing ${need[*]}"
  local sudo=
  [ "$(id -u)" = 0 ] || sudo=sudo
  $sudo apt-get update -qq && DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${need[@]}" ||
    die "apt-get install ${need[*]} failed"
}

# ---------------------------------------------------------------- build
build_kelmot() {
  if [ -n "${BENCH_KELMOT:-}" ]; then
    say "using $BENCH_KELMOT (not built)"
    install -m 755 "$BENCH_KELMOT" "$BIN/kelmot"
  else
    say "building kelmot (Release) in $BUILD"
    local flags=
    # GCC 12 at -O3 reports false -Wrestrict positives inside std::string;
    # keep them as warnings so -Werror does not stop a Release build.
    if ${CXX:-c++} --version 2>/dev/null | grep -q 'Free Software Foundation'; then
      flags=-Wno-error=restrict
    fi
    local gen_args=()
    command -v ninja >/dev/null && gen_args=(-G Ninja)
    command -v ccache >/dev/null && gen_args+=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
    if [ -f "$BUILD/CMakeCache.txt" ]; then gen_args=(); fi
    cmake -S "$REPO" -B "$BUILD" "${gen_args[@]}" -DCMAKE_BUILD_TYPE=Release \
      -DBUILD_TESTING=OFF "-DCMAKE_CXX_FLAGS=$flags" >/dev/null || die "cmake configure failed"
    cmake --build "$BUILD" -j2 --target kelmot || die "build failed"
    install -m 755 "$BUILD/kelmot" "$BIN/kelmot"
  fi
  settings_file "$BIN/kelmot.ini" "${BENCH_THREADS:-}"
  settings_file "$BIN/threads1.ini" 1
  rm -f "$BIN/vordan.log"
  BASE=
  rm -rf "$BIN/before"
  if [ -n "${BENCH_BASELINE:-}" ]; then
    [ -x "$BENCH_BASELINE" ] || die "BENCH_BASELINE is not an executable: $BENCH_BASELINE"
    mkdir -p "$BIN/before"
    install -m 755 "$BENCH_BASELINE" "$BIN/before/kelmot"
    settings_file "$BIN/before/kelmot.ini" "${BENCH_THREADS:-}"
    BASE=$BIN/before/kelmot
  fi
}

# A settings file of the defaults (plus Threads= when given) beside each
# measured executable: it then runs as a portable copy, keeping its settings
# and log beside it instead of in the home folder.
settings_file() { # path [threads]
  {
    printf '[COMMON]\r\n'
    [ -z "${2:-}" ] || printf 'Threads=%s\r\n' "$2"
  } >"$1"
}

# ---------------------------------------------------------------- helpers
# A set file of one pair, with no destination list (CR LF lines).
write_set() { # file source-dir destination-dir
  printf '[List0]\r\n*source=%s/\r\n*destination=%s/\r\n*adestination=\r\n' "$2" "$3" >"$1"
}

# The number of files in which two trees differ (size, modification time,
# presence; permission bits are left out: a copy drops the read-only bit
# unless CheckAttr is set); directory-only lines are not counted.
tree_diff() { # a b
  rsync -rltn --delete -i "$1/" "$2/" | grep -v '^\.d' | grep -c . || true
}

file_lines() { grep -c ' | ' "$1" || true; }

# Peak RSS in KiB and elapsed seconds of one run: prints "KiB seconds".
measure_rss() {
  local out=$RES/.time.$$
  /usr/bin/time -f '%M %e' -o "$out" "$@" </dev/null >/dev/null 2>&1 || {
    rm -f "$out"
    return 1
  }
  tail -1 "$out"
  rm -f "$out"
}

median3() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

# hf NAME [--prepare CMD] -- LABEL CMD [LABEL CMD ...]
# Runs hyperfine in the current directory and keeps its JSON, the commands
# and the load average around the measurement for the report.
hf() {
  local name=$1 prepare='' args=()
  shift
  if [ "$1" = --prepare ]; then prepare=$2; shift 2; fi
  [ "$1" = -- ] && shift
  : >"$RES/$name.cmds"
  while [ $# -gt 0 ]; do
    printf '%s\t%s\t%s\n' "$1" "$2" "$prepare" >>"$RES/$name.cmds"
    args+=(-n "$1" "$2")
    shift 2
  done
  [ -n "$prepare" ] && args=(--prepare "$prepare" "${args[@]}")
  local load_before
  load_before=$(cut -d' ' -f1-3 /proc/loadavg)
  hyperfine --style basic --runs "$RUNS" --warmup 1 --export-json "$RES/$name.json" "${args[@]}" ||
    { rm -f "$RES/$name.json"; return 1; }
  printf 'load_before=%s\nload_after=%s\ncwd=%s\ndate=%s\ncommit=%s\nruns=%s\n' "$load_before" \
    "$(cut -d' ' -f1-3 /proc/loadavg)" "$PWD" "$(date -u '+%Y-%m-%d %H:%M UTC')" "$COMMIT" \
    "$RUNS" >"$RES/$name.load"
}

# Bytes of free space and free inodes on the scratch file system.
free_bytes() { df -B1 --output=avail "$SCRATCH" | tail -1 | tr -d ' '; }
free_inodes() { df --output=iavail "$SCRATCH" | tail -1 | tr -d ' '; }

# Makes $SCRATCH/n<N>: src (generated), dst (made by a first real kelmot
# backup), keys.kvt (no list) and nochange.kvt.orig (the destination list as
# this kelmot stores it, for trees that are identical).
setup_scale() {
  local n=$1 w=$SCRATCH/n$1
  mkdir -p "$w"
  if [ ! -f "$w/src.done" ]; then
    say "generating $n files in $w/src"
    rm -rf "$w/src" "$w/dst" "$w/dst.done"
    local empty=()
    [ "$n" -lt "$EMPTY_FROM" ] || empty=(--empty)
    gen make "$w/src" "$n" --seed "$SEED" "${empty[@]}" >"$w/src.tmp" || die "generator failed"
    mv "$w/src.tmp" "$w/src.done"
  fi
  write_set "$w/keys.kvt" "$w/src" "$w/dst"
  if [ ! -f "$w/dst.done" ]; then
    say "first real backup of n$n into an empty destination"
    rm -rf "$w/dst"
    mkdir "$w/dst"
    cp "$w/keys.kvt" "$w/first.kvt"
    local t
    t=$(cd "$w" && measure_rss kelmot b first.kvt /v) || die "kelmot b first.kvt failed"
    echo "first backup: peak RSS KiB and seconds: $t" | tee "$w/first.txt"
    local d
    d=$(tree_diff "$w/src" "$w/dst")
    [ "$d" = 0 ] || die "after the first backup, $d files differ between src and dst of n$n"
    date >"$w/dst.done"
  fi
  # The destination list comes from the binary under test: a no-change backup
  # with no list scans the destination and stores it.
  cp "$w/keys.kvt" "$w/nochange.kvt"
  (cd "$w" && kelmot b nochange.kvt /v </dev/null >/dev/null) || die "kelmot b nochange.kvt failed"
  local lines
  lines=$(file_lines "$w/nochange.kvt")
  [ "$lines" = "$n" ] || warn "n$n: the stored destination list holds $lines lines, expected $n"
  cp "$w/nochange.kvt" "$w/nochange.kvt.orig"
}

# Disk needed for trees of n small files: ~7 KiB a file and tree (data
# rounded to blocks, inodes, directories), plus 2 GiB to spare.
fits() { # n trees
  local per=7168
  [ "$1" -lt "$EMPTY_FROM" ] || per=1024
  local bytes=$(($1 * per * $2 + (2 << 30)))
  [ "$(free_bytes)" -gt "$bytes" ] && [ "$(free_inodes)" -gt $(($1 * $2 + 100000)) ]
}

# ---------------------------------------------------------------- steps
W=$SCRATCH/n$FILES

step_scan() {
  say "1. source scan: compare-only backup vs find, $FILES files"
  cd "$W"
  local before=()
  [ -z "$BASE" ] || before=("before b /c /v" "$BASE b nochange.kvt /c /v </dev/null")
  hf scan -- \
    "kelmot b /c /v" "kelmot b nochange.kvt /c /v </dev/null" \
    "${before[@]}" \
    "find -printf" "find src -type f -printf '%P %s %T@\n' >/dev/null"
  cmp -s nochange.kvt nochange.kvt.orig || warn "scan: a compare-only run changed the set file"
}

# Inode and modification time of a file: a save through a temporary file and a
# rename changes both.
file_id() { stat -c '%i %Y' "$1"; }

# One checked no-change run of the binary under test: it must copy nothing and
# leave the set file alone (neither rewritten nor changed).
check_nochange() { # command set-file
  cp "$2.orig" "$2"
  local id out
  id=$(file_id "$2")
  out=$(kelmot "$1" "$2" </dev/null | tr -d '\r' | grep -E 'Copied:|Deleted:|new files:|updated files:' | tr -s ' ' | tr '\n' ' ')
  echo "check run of kelmot $1: $out"
  cmp -s "$2" "$2.orig" || warn "$1: a no-change run changed the set file"
  [ "$(file_id "$2")" = "$id" ] || warn "$1: a no-change run rewrote the set file (same content)"
}

step_nochange() {
  say "2. no-change backup: kelmot b (list stored) vs rsync -a, $FILES files"
  cd "$W"
  check_nochange b nochange.kvt
  local before=()
  [ -z "$BASE" ] || before=("before b /v" "$BASE b nochange.kvt /v </dev/null")
  # The older binary may rewrite the set file; every run starts from the same one.
  hf nochange --prepare "cp nochange.kvt.orig nochange.kvt" -- \
    "kelmot b /v" "kelmot b nochange.kvt /v </dev/null" \
    "${before[@]}" \
    "rsync -a" "rsync -a src/ dst/"
  cp nochange.kvt.orig nochange.kvt
}

# The threads kelmot's scan uses here: Threads= when given, else as many as
# the machine has cores, at most 8.
scan_threads() {
  local threads=${BENCH_THREADS:-$(nproc)}
  [ "$threads" -le 8 ] || threads=8
  echo "$threads"
}

# What the machine allows: bench/list_floor lists every folder and stats every
# file of the tree on as many threads as kelmot uses, and does nothing else,
# which no scan can undercut; measured beside the warm rows' commands.
step_floor() {
  say "2b. the least a scan can take: list every folder and stat every file, $FILES files"
  cd "$W"
  ${CXX:-c++} -std=c++20 -O2 -pthread -o "$BIN/list_floor" "$HERE/list_floor.cc" ||
    die "could not build list_floor"
  local threads
  threads=$(scan_threads)
  echo "threads=$threads" >"$RES/floor.size"
  hf floor --prepare "cp nochange.kvt.orig nochange.kvt" -- \
    "list floor" "$BIN/list_floor src $threads" \
    "list floor, 1 thread" "$BIN/list_floor src 1" \
    "kelmot b /c /v" "kelmot b nochange.kvt /c /v </dev/null" \
    "kelmot b /v" "kelmot b nochange.kvt /v </dev/null" \
    "find -printf" "find src -type f -printf '%P %s %T@\n' >/dev/null" \
    "rsync -a" "rsync -a src/ dst/"
  cp nochange.kvt.orig nochange.kvt
}

step_incremental() {
  say "3. incremental backup after 1% of the files changed, $FILES files"
  cd "$W"
  if [ ! -f src_mut.done ]; then
    rm -rf src_mut
    cp -a src src_mut
    gen mutate src_mut --seed "$SEED" >src_mut.tmp || die "mutate failed"
    mv src_mut.tmp src_mut.done
  fi
  cat src_mut.done
  [ -d dst_inc ] || cp -a dst dst_inc
  # The destination list of dst (identical to src), with the pair pointed at
  # src_mut and dst_inc.
  sed -e "s|^\*source=.*\r\$|*source=$W/src_mut/\r|" \
    -e "s|^\*destination=.*\r\$|*destination=$W/dst_inc/\r|" nochange.kvt.orig >inc.kvt.orig
  grep -q "^\*destination=$W/dst_inc/" inc.kvt.orig || die "could not make inc.kvt.orig"
  local prep="rsync -a --delete src/ dst_inc/ && cp inc.kvt.orig inc.kvt && sync"
  # One checked run first: kelmot must copy exactly the mutated files.
  sh -c "$prep"
  local out
  out=$(kelmot b inc.kvt </dev/null | tr -d '\r' | grep -E 'Copied:|Errors:|updated files:' | tr -s ' ' | tr '\n' ' ')
  echo "check run: $out"
  local d
  d=$(tree_diff src_mut dst_inc)
  [ "$d" = 0 ] || warn "incremental: after kelmot b, $d files differ between src_mut and dst_inc"
  local before=()
  [ -z "$BASE" ] || before=("before b /v" "$BASE b inc.kvt /v </dev/null")
  hf incremental --prepare "$prep" -- \
    "kelmot b /v" "kelmot b inc.kvt /v </dev/null" \
    "${before[@]}" \
    "rsync -a" "rsync -a src_mut/ dst_inc/"
}

step_initial() {
  say "4a. initial backup into an empty destination vs cp -a, cp -a && sync, rsync -a --fsync, $FILES files"
  cd "$W"
  write_set init.kvt.orig "$W/src" "$W/dst_init"
  # kelmot flushes its copies before it records them: the peers that flush
  # too are measured beside plain cp -a (rsync has --fsync from 3.2.3 on).
  local prep="rm -rf dst_init dst_cp dst_rs && mkdir dst_init && cp init.kvt.orig init.kvt && sync"
  local before=() fsync=()
  [ -z "$BASE" ] || before=("before b /v" "$BASE b init.kvt /v </dev/null")
  rsync --help 2>/dev/null | grep -q -- '--fsync' &&
    fsync=("rsync -a --fsync" "rsync -a --fsync src/ dst_rs/")
  hf initial --prepare "$prep" -- \
    "kelmot b /v" "kelmot b init.kvt /v </dev/null" \
    "${before[@]}" \
    "cp -a" "cp -a src dst_cp" \
    "cp -a && sync" "cp -a src dst_cp && sync" \
    "${fsync[@]}"
  sh -c "$prep" && kelmot b init.kvt /v </dev/null >/dev/null
  local d lines
  d=$(tree_diff src dst_init)
  lines=$(file_lines init.kvt)
  echo "check run: $d files differ, $lines lines in the destination list"
  [ "$d" = 0 ] || warn "initial: after kelmot b, $d files differ between src and dst_init"
  [ "$lines" = "$FILES" ] || warn "initial: the destination list holds $lines lines, expected $FILES"
  rm -rf dst_init dst_cp dst_rs
}

step_bigfile() {
  say "4b. one file of $BIG_MIB MiB: kelmot b vs cp"
  local w=$SCRATCH/big$BIG_MIB
  mkdir -p "$w/src"
  if [ ! -f "$w/big.done" ]; then
    rm -f "$w/src/big.bin"
    fits 0 0 && [ "$(free_bytes)" -gt $(((BIG_MIB << 20) * 3 + (2 << 30))) ] ||
      die "not enough disk space for three copies of a $BIG_MIB MiB file"
    gen bigfile "$w/src/big.bin" "$BIG_MIB" --seed "$SEED" >"$w/big.tmp" || die "bigfile failed"
    mv "$w/big.tmp" "$w/big.done"
  fi
  cd "$w"
  write_set big.kvt.orig "$w/src" "$w/dst"
  echo "mib=$BIG_MIB" >"$RES/bigfile.size"
  local prep="rm -rf dst cp.bin && mkdir dst && cp big.kvt.orig big.kvt && sync"
  hf bigfile --prepare "$prep" -- \
    "kelmot b /v" "kelmot b big.kvt /v </dev/null" \
    "cp" "cp src/big.bin cp.bin"
  sh -c "$prep" && kelmot b big.kvt /v </dev/null >/dev/null
  cmp src/big.bin dst/big.bin || warn "bigfile: the copy differs from its source"
  rm -rf dst cp.bin
}

step_sync() {
  say "5. no-change synchronize: kelmot s vs unison (archive built), $FILES files"
  cd "$W"
  mkdir -p unison
  export UNISON=$W/unison
  # -perms 0: permission bits are not compared, as kelmot does not compare them
  # without CheckAttr (its copies drop the read-only bit), which unison would
  # otherwise report as conflicts on every run (exit code 1).
  local u="unison $W/src $W/dst -batch -auto -silent -perms 0"
  if [ ! -f unison.done ]; then
    echo "building the unison archive (first run)"
    local t0=$SECONDS
    $u </dev/null >/dev/null 2>&1 || die "unison first run failed"
    echo "unison first run: $((SECONDS - t0)) s" | tee unison.done
  fi
  check_nochange s nochange.kvt
  local before=()
  [ -z "$BASE" ] || before=("before s /v" "$BASE s nochange.kvt /v </dev/null")
  hf sync --prepare "cp nochange.kvt.orig nochange.kvt" -- \
    "kelmot s /v" "kelmot s nochange.kvt /v </dev/null" \
    "kelmot b /v" "kelmot b nochange.kvt /v </dev/null" \
    "${before[@]}" \
    "unison" "UNISON=unison unison $W/src $W/dst -batch -auto -silent -perms 0"
  cp nochange.kvt.orig nochange.kvt
}

step_threads() {
  say "6. one thread against the default count, $FILES files"
  cd "$W"
  local one="/i:$BIN/threads1.ini"
  echo "threads=${BENCH_THREADS:-default}" >"$RES/threads.setting"
  hf threads-scan -- \
    "default" "kelmot b nochange.kvt /c /v </dev/null" \
    "Threads=1" "kelmot b nochange.kvt /c /v $one </dev/null"
  hf threads-nochange --prepare "cp nochange.kvt.orig nochange.kvt" -- \
    "default" "kelmot b nochange.kvt /v </dev/null" \
    "Threads=1" "kelmot b nochange.kvt /v $one </dev/null"
  cp nochange.kvt.orig nochange.kvt
  local prep="rm -rf dst_init && mkdir dst_init && cp init.kvt.orig init.kvt && sync"
  write_set init.kvt.orig "$W/src" "$W/dst_init"
  hf threads-initial --prepare "$prep" -- \
    "default" "kelmot b init.kvt /v </dev/null" \
    "Threads=1" "kelmot b init.kvt /v $one </dev/null"
  rm -rf dst_init
}

# strace -c -f of one run: the summary table goes to RES/NAME.strace.
count_calls() { # name command...
  local name=$1
  shift
  strace -f -c -o "$RES/$name.strace" "$@" </dev/null >/dev/null 2>&1 ||
    warn "syscalls: $name failed under strace"
}

step_syscalls() {
  say "7. system calls per file (strace -c -f)"
  command -v strace >/dev/null || { warn "syscalls: strace is not installed"; return 0; }
  cd "$W"
  echo "files=$FILES" >"$RES/syscalls.files"
  cp nochange.kvt.orig nochange.kvt
  count_calls sc-scan kelmot b nochange.kvt /c /v
  count_calls sc-nochange kelmot b nochange.kvt /v
  cp nochange.kvt.orig nochange.kvt
  count_calls sc-find find src -type f -printf '%P %s %T@\n'
  count_calls sc-rsync rsync -a src/ dst/
  # Copies on the smallest tree of the scaling step: strace slows each call
  # down manyfold.
  local n=${SCALES%% *}
  setup_scale $n
  cd "$SCRATCH/n$n"
  echo "copy_files=$n" >>"$RES/syscalls.files"
  write_set init.kvt "$SCRATCH/n$n/src" "$SCRATCH/n$n/dst_init"
  rm -rf dst_init dst_cp && mkdir dst_init
  count_calls sc-initial kelmot b init.kvt /v
  count_calls sc-cp cp -a src dst_cp
  rm -rf dst_init dst_cp init.kvt
}

# Older versions cost nothing when nothing changes (no file is moved); verify
# with /r reads both trees about as fast as cat does.
step_versions() {
  say "10. versions and verify: no-change b with Versions=1 vs 0; v /r vs cat, $FILES files"
  cd "$W"
  check_nochange b nochange.kvt
  printf '[COMMON]\r\nVersions=0\r\n' >versions0.ini
  printf '[COMMON]\r\nVersions=1\r\n' >versions1.ini
  hf versions_nochange --prepare "cp nochange.kvt.orig nochange.kvt" -- \
    "kelmot b Versions=0" "kelmot b nochange.kvt /v /i:versions0.ini </dev/null" \
    "kelmot b Versions=1" "kelmot b nochange.kvt /v /i:versions1.ini </dev/null"
  cp nochange.kvt.orig nochange.kvt
  [ ! -d dst/.kelmot-versions ] || warn "a no-change backup made a versions folder"
  # The verify reads a destination of its own, made by kelmot and touched by no
  # other step (the rsync runs of the other steps leave dst as rsync makes it,
  # which a verify rightly reports).
  rm -rf dst_verify && mkdir dst_verify
  write_set verify.kvt "$W/src" "$W/dst_verify"
  kelmot b verify.kvt /v </dev/null >/dev/null || die "kelmot b verify.kvt failed"
  kelmot v verify.kvt /v </dev/null >/dev/null || die "kelmot v verify.kvt finds differences"
  hf verify_content -- \
    "kelmot v /r" "kelmot v verify.kvt /v /r </dev/null" \
    "cat src dst" "find src dst_verify -type f -exec cat {} + >/dev/null"
  rm -rf dst_verify
}

# The same no-change backup and compare-only scan with a cold page cache: the
# kernel's caches of pages, folders and inodes are dropped before every run (of
# kelmot and of its peer alike), so the figures include reading the metadata
# from the disk.
drop_caches() { sync && echo 3 >/proc/sys/vm/drop_caches; }
step_cold() {
  say "11. cold page cache: no-change b vs rsync -a, compare-only b vs find, $FILES files"
  if ! (echo 3 >/proc/sys/vm/drop_caches) 2>/dev/null; then
    warn "cold: the page cache cannot be dropped here (needs root): not measured"
    return 0
  fi
  cd "$W"
  check_nochange b nochange.kvt
  hf cold_nochange --prepare "cp nochange.kvt.orig nochange.kvt && sync && echo 3 >/proc/sys/vm/drop_caches" -- \
    "kelmot b /v" "kelmot b nochange.kvt /v </dev/null" \
    "rsync -a" "rsync -a src/ dst/"
  hf cold_scan --prepare "cp nochange.kvt.orig nochange.kvt && sync && echo 3 >/proc/sys/vm/drop_caches" -- \
    "kelmot b /c /v" "kelmot b nochange.kvt /c /v </dev/null" \
    "find -printf" "find src -type f -printf '%P %s %T@\n' >/dev/null"
  # The floor with a cold cache, on kelmot's threads and on many (which hide
  # more of the disk's waits), when list_floor was built by the floor step.
  if [ -x "$BIN/list_floor" ]; then
    local threads
    threads=$(scan_threads)
    hf cold_floor --prepare "sync && echo 3 >/proc/sys/vm/drop_caches" -- \
      "list floor" "$BIN/list_floor src $threads" \
      "list floor, 32 threads" "$BIN/list_floor src 32"
  fi
  cp nochange.kvt.orig nochange.kvt
}

# Many small pairs in one set file (10,000 pairs of 10 files) against one pair
# of the same number of files: the cost of a pair beyond its files.
step_pairs() {
  local pairs=$((FILES / 10))
  say "12. $pairs pairs of 10 files in one set file vs one pair of $FILES files, no change"
  local w=$SCRATCH/pairs$pairs
  mkdir -p "$w"
  cd "$w"
  if [ ! -f pairs.done ]; then
    rm -rf src dst
    python3 - "$pairs" <<'PY' || die "could not make the pairs' trees"
import os, sys
n = int(sys.argv[1])
for p in range(n):
    d = f"src/p{p:05d}"
    os.makedirs(d)
    for f in range(10):
        with open(f"{d}/file{f}.txt", "wb") as out:
            out.write(b"x" * (37 * f + p % 101))
with open("pairs.kvt", "w", newline="") as kvt:
    for p in range(n):
        kvt.write(f"[List{p}]\r\n*source={os.getcwd()}/src/p{p:05d}/\r\n"
                  f"*destination={os.getcwd()}/dst/p{p:05d}/\r\n*adestination=\r\n")
PY
    mkdir dst
    kelmot b pairs.kvt /v </dev/null >/dev/null || die "the first backup of the pairs failed"
    cp pairs.kvt pairs.kvt.orig
    date >pairs.done
  fi
  local lines
  lines=$(file_lines pairs.kvt.orig)
  [ "$lines" = $((pairs * 10)) ] || warn "pairs: the set file holds $lines file lines, expected $((pairs * 10))"
  check_nochange b pairs.kvt
  hf pairs --prepare "cp pairs.kvt.orig pairs.kvt && cp $W/nochange.kvt.orig $W/nochange.kvt" -- \
    "kelmot b pairs /v" "kelmot b pairs.kvt /v </dev/null" \
    "kelmot b one pair /v" "kelmot b $W/nochange.kvt /v </dev/null"
  cp "$W/nochange.kvt.orig" "$W/nochange.kvt"
}

step_scaling() {
  say "8. scaling: no-change backup time and peak memory at $SCALES files"
  local scales=() n note=''
  for n in $SCALES; do scales+=("$n"); done
  : >"$RES/scaling.tsv"
  for n in "${scales[@]}"; do
    local trees=2
    [ ! -f "$SCRATCH/n$n/src.done" ] || trees=1
    if [ ! -f "$SCRATCH/n$n/dst.done" ] && ! fits "$n" $trees; then
      local m=$n
      while [ "$m" -gt 10000 ] && ! fits "$m" 2; do m=$((m / 2)); done
      note="not enough free disk space for $n files ($(($(free_bytes) >> 30)) GiB free): measured $m files instead"
      warn "$note"
      n=$m
    fi
    setup_scale "$n"
    [ -z "${BENCH_SETUP_ONLY:-}" ] || continue
    [ "$n" -lt "$EMPTY_FROM" ] || warn "the tree of $n files is made of empty files"
    cd "$SCRATCH/n$n"
    hf "scale-$n" --prepare "cp nochange.kvt.orig nochange.kvt" -- \
      "kelmot b /v" "kelmot b nochange.kvt /v </dev/null" \
      "rsync -a" "rsync -a src/ dst/"
    local k r b=0 set_bytes
    k=$(for _ in 1 2 3; do cp nochange.kvt.orig nochange.kvt; measure_rss kelmot b nochange.kvt /v | cut -d' ' -f1; done | median3)
    r=$(for _ in 1 2 3; do measure_rss rsync -a src/ dst/ | cut -d' ' -f1; done | median3)
    if [ -n "$BASE" ]; then
      b=$(for _ in 1 2 3; do cp nochange.kvt.orig nochange.kvt; measure_rss "$BASE" b nochange.kvt /v | cut -d' ' -f1; done | median3)
    fi
    cp nochange.kvt.orig nochange.kvt
    set_bytes=$(stat -c %s nochange.kvt.orig)
    echo "peak RSS (KiB, median of 3): kelmot $k, rsync $r, before $b; set file $set_bytes bytes"
    printf '%s\t%s\t%s\t%s\t%s\n' "$n" "$k" "$r" "$set_bytes" "$b" >>"$RES/scaling.tsv"
  done
}

# ---------------------------------------------------------------- main
# Results of the steps run now are replaced; those of other steps are kept, so
# that a partial rerun still gives a whole report.
rm -f "$RES/general.notes"
for s in ${STEPS//,/ }; do
  rm -f "$RES/$s".{json,cmds,load,notes,size}
  [ "$s" = scaling ] && rm -f "$RES"/scale-*.{json,cmds,load} "$RES/scaling.tsv"
  [ "$s" = threads ] && rm -f "$RES"/threads-*.{json,cmds,load} "$RES/threads.setting"
  [ "$s" = syscalls ] && rm -f "$RES"/sc-*.strace "$RES/syscalls.files"
done
say "kelmot benchmarks in $SCRATCH ($(date -u '+%Y-%m-%d %H:%M UTC'))"
install_tools
build_kelmot

COMMIT=$(git -C "$REPO" rev-parse --short HEAD 2>/dev/null)$(git -C "$REPO" diff --quiet HEAD -- src CMakeLists.txt 2>/dev/null || echo '+local changes')
[ -n "${BENCH_KELMOT:-}" ] && COMMIT="$BENCH_KELMOT"
{
  echo "date=$(date -u '+%Y-%m-%d %H:%M UTC')"
  echo "commit=$COMMIT"
  echo "cpu=$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')"
  echo "cores=$(nproc)"
  echo "memory=$(free -g | awk '/^Mem:/ {print $2}') GiB"
  echo "kernel=$(uname -r)"
  echo "fs=$(df --output=fstype "$SCRATCH" | tail -1)"
  echo "files=$FILES"
  echo "runs=$RUNS"
  echo "seed=$SEED"
  echo "scratch=$SCRATCH"
  echo "load_start=$(cut -d' ' -f1-3 /proc/loadavg)"
  echo "threads=${BENCH_THREADS:-}"
  echo "baseline=${BENCH_BASELINE:-}"
  echo "baseline_commit=${BENCH_BASELINE_COMMIT:-}"
  echo "hyperfine=$(hyperfine --version)"
  echo "rsync=$(rsync --version | head -1)"
  echo "unison=$(unison -version 2>/dev/null | head -1)"
  echo "cp=$(cp --version | head -1)"
  echo "find=$(find --version | head -1)"
} >"$RES/meta.env"

main_steps=false
for s in scan nochange floor incremental initial sync threads syscalls versions cold pairs; do want $s && main_steps=true; done
if $main_steps; then
  fits "$FILES" 6 || [ -f "$W/dst.done" ] || die "not enough free disk space for the $FILES-file trees"
  setup_scale "$FILES"
  cat "$W/src.done" >"$RES/tree.txt"
fi

failed=()
for s in ${ALL_STEPS//,/ }; do
  want "$s" || continue
  (set -e; CURRENT_STEP=$s; "step_$s")
  rc=$?
  [ $rc = 0 ] || { failed+=("$s"); warn "step $s failed (exit $rc)"; }
done
echo "load_end=$(cut -d' ' -f1-3 /proc/loadavg)" >>"$RES/meta.env"

say "report"
report_args=("$RES")
[ $WRITE_DOCS = 1 ] && report_args+=(--docs "$REPO/docs")
python3 "$HERE/bench_report.py" "${report_args[@]}" || warn "the report could not be made"
[ ${#failed[@]} = 0 ] || { echo "failed steps: ${failed[*]}"; exit 1; }
