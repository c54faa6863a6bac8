#!/usr/bin/env python3
"""Turns the results of bench/run-benchmarks.sh into Markdown and a plot.

  bench_report.py RESULTS_DIR [--docs DOCS_DIR]

Reads the hyperfine JSON files, the command lists, scaling.tsv, the strace
summaries and meta.env that the driver left in RESULTS_DIR; writes
RESULTS_DIR/sections.md (the "Results" and "Scaling and memory" sections of
docs/benchmarks.md), scaling.dat and bench-scaling.svg, and prints a summary.
With --docs, also replaces those two sections in DOCS_DIR/benchmarks.md (every
other section is kept as it is; sections of older reports named in
OLD_SECTIONS are dropped) and copies the plot to DOCS_DIR/bench-scaling.svg.
"""
import argparse
import json
import math
import os
import re
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
MY_SECTIONS = ("Results", "Scaling and memory")
OLD_SECTIONS = ("Backup", "Synchronize")
PLOT = "bench-scaling.svg"


def read_env(path):
    out = {}
    if os.path.exists(path):
        with open(path, encoding="utf-8") as f:
            for line in f:
                if "=" in line:
                    k, v = line.rstrip("\n").split("=", 1)
                    out[k] = v
    return out


def read_text(path, default=""):
    try:
        with open(path, encoding="utf-8") as f:
            return f.read().strip()
    except OSError:
        return default


class Step:
    """One hyperfine measurement: medians by label, commands and load."""

    def __init__(self, res, name):
        self.name = name
        self.medians = {}
        self.cpu = {}  # mean user + system seconds
        self.cmds = []  # (label, command, prepare)
        self.load = read_env(os.path.join(res, name + ".load"))
        try:
            with open(os.path.join(res, name + ".cmds"), encoding="utf-8") as f:
                self.cmds = [tuple(line.rstrip("\n").split("\t")) for line in f if line.strip()]
            with open(os.path.join(res, name + ".json"), encoding="utf-8") as f:
                results = json.load(f)["results"]
        except (OSError, ValueError, KeyError):
            self.cmds, results = self.cmds, []
        for (label, _, _), r in zip(self.cmds, results):
            self.medians[label] = r["median"]
            self.cpu[label] = r.get("user", 0.0) + r.get("system", 0.0)
        self.ok = len(self.medians) == len(self.cmds) and bool(self.cmds)

    def t(self, label):
        return self.medians.get(label)

    def command(self, label):
        for lab, cmd, _ in self.cmds:
            if lab == label:
                return cmd
        return ""

    def prepare(self):
        return self.cmds[0][2] if self.cmds and len(self.cmds[0]) > 2 else ""


def secs(t):
    if t is None:
        return "–"
    if t < 1:
        return f"{t * 1000:.0f} ms"
    if t >= 120:
        return f"{t / 60:.1f} min"
    return f"{t:.2f} s"


def cpu_cell(step, mine, other):
    """User + system time of both, and their ratio: less disturbed by a busy machine."""
    a, b = step.cpu.get(mine), step.cpu.get(other)
    if not a or not b:
        return "–"
    return f"{secs(a)} / {secs(b)} ({a / b:.2f}×)"


def times(ratio, limit):
    """A ratio, with a third decimal when two would hide which side of the limit it is on."""
    return f"{ratio:.3f}×" if abs(ratio - limit) < 0.01 else f"{ratio:.2f}×"


def verdict(ok):
    return "met" if ok else "**missed**"


def group(n):
    return f"{n:,}".replace(",", " ")


def code(s):
    return "`" + s.replace("`", "'") + "`"


ANALYSIS = re.compile(r"^### Analysis\n.*?(?=^##? |^### |\Z)", re.S | re.M)


def update_docs(docs_dir, sections_md):
    """Replaces (or appends) the level-2 sections named in MY_SECTIONS.

    A "### Analysis" subsection in an old section is written by hand (where the
    time goes, from profiling); it is carried over to the new section."""
    path = os.path.join(docs_dir, "benchmarks.md")
    text = read_text(path, "# Benchmarks") + "\n"
    new = {}
    for m in re.finditer(r"^## (.+?)\n(.*?)(?=^## |\Z)", sections_md, re.S | re.M):
        new[m.group(1).strip()] = m.group(0).rstrip("\n") + "\n"
    for m in re.finditer(r"^## (.+?)\n(.*?)(?=^## |\Z)", text, re.S | re.M):
        title = m.group(1).strip()
        kept = ANALYSIS.search(m.group(0))
        if title in new and kept:
            new[title] += "\n" + kept.group(0).rstrip("\n") + "\n"
    parts = re.split(r"(?m)^(?=## )", text)
    out, seen = [], set()
    for part in parts:
        m = re.match(r"## (.+?)\n", part)
        title = m.group(1).strip() if m else None
        if title in OLD_SECTIONS:
            continue
        if title in new:
            out.append(new[title] + "\n")
            seen.add(title)
        else:
            out.append(part if part.endswith("\n\n") or not m else part.rstrip("\n") + "\n\n")
    for title in MY_SECTIONS:
        if title not in seen:
            if not out[-1].endswith("\n\n"):
                out[-1] = out[-1].rstrip("\n") + "\n\n"
            out.append(new[title] + "\n")
    result = "".join(out).rstrip("\n") + "\n"
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write(result)
    os.replace(tmp, path)


def read_strace(path):
    """Calls per system call from an `strace -c` summary (the total line left out)."""
    calls = {}
    for line in read_text(path).splitlines():
        p = line.split()
        if len(p) in (5, 6) and p[-1] != "total" and re.match(r"^[\d.]+$", p[0]) and p[3].isdigit():
            calls[p[-1]] = int(p[3])
    return calls


# The targets, and the figures measured when the work on them began.
TARGETS = [
    # key, what, compared with (label in the step, shown name), limit, filed
    ("nochange", "no-change `B`, destination list stored, vs `rsync -a`", "kelmot b /v",
     "rsync -a", "`rsync -a`", 0.20, "0.24×"),
    ("cold_nochange", "no-change `B`, cold page cache, vs `rsync -a` cold", "kelmot b /v",
     "rsync -a", "`rsync -a`", 0.20, "0.27×"),
    ("scan", "compare-only scan (`B /c /v`) vs `find -printf '%P %s %T@'`", "kelmot b /c /v",
     "find -printf", "`find`", 0.60, "0.77×"),
    ("cold_scan", "compare-only scan, cold page cache, vs `find -printf` cold", "kelmot b /c /v",
     "find -printf", "`find`", 0.45, "–"),
    ("incremental", "backup after 1% of files changed vs `rsync -a`", "kelmot b /v", "rsync -a",
     "`rsync -a`", 0.45, "0.6×"),
    # S lists both trees since the two-way sync compares three states.
    ("sync", "no-change `S` (both trees listed) vs no-change `unison` (archive built)",
     "kelmot s /v", "unison", "`unison`", 0.30, "–"),
    ("initial", "initial backup into an empty destination vs `cp -a`", "kelmot b /v", "cp -a",
     "`cp -a`", 0.65, "0.69×"),
    # The initial backup flushes its copies before the set file records them:
    # the honest peers flush too.
    ("initial", "initial backup, data made durable, vs `cp -a && sync`", "kelmot b /v",
     "cp -a && sync", "`cp -a && sync`", 0.70, "–"),
    ("initial", "initial backup, data made durable, vs `rsync -a --fsync`", "kelmot b /v",
     "rsync -a --fsync", "`rsync -a --fsync`", 1.00, "–"),
    ("pairs", "no-change `B` of {pairs} pairs of 10 files vs `B` of one pair of {files} files",
     "kelmot b pairs /v", "kelmot b one pair /v", "one pair", 2.00, "–"),
]
MEMORY_LIMIT = 150  # bytes a file at 1,000,000 files
MEMORY_FILED = "259 B/file"
# The largest slope of log(time or memory) over log(files) still called linear:
# n log n gives 1.05 to 1.1 over a factor of ten, and a shared machine adds noise.
LINEAR = 1.15


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("results")
    ap.add_argument("--docs")
    a = ap.parse_args()
    res = a.results
    meta = read_env(os.path.join(res, "meta.env"))
    tree = dict(kv.split("=", 1) for kv in read_text(os.path.join(res, "tree.txt")).split() if "=" in kv)
    notes = []
    loads = []
    for fn in sorted(os.listdir(res)):
        if fn.endswith(".notes"):
            notes += [n for n in read_text(os.path.join(res, fn)).splitlines() if n.strip()]
        elif fn.endswith(".load"):
            loads.append(read_env(os.path.join(res, fn)))
    dates = sorted({d["date"] for d in loads if "date" in d}) or [meta.get("date", "?")]
    when = dates[0] if len(dates) == 1 else f"between {dates[0]} and {dates[-1]}"
    commits = sorted({d["commit"] for d in loads if "commit" in d}) or [meta.get("commit", "?")]
    at = ("commit " + commits[0]) if len(commits) == 1 else ("commits " + ", ".join(commits))
    runs = sorted({int(d["runs"]) for d in loads if d.get("runs", "").isdigit()}) or [meta.get("runs", "?")]
    runs_text = str(runs[0]) if len(runs) == 1 else f"{runs[0]} to {runs[-1]}"
    scratch = meta.get("scratch", "")
    files = int(meta.get("files", "0") or 0)
    threads = meta.get("threads", "")
    base_commit = meta.get("baseline_commit", "") or ("an older build" if meta.get("baseline") else "")
    summary = []

    def show(cmd):
        return cmd.replace(scratch, "$BENCH_DIR") if scratch else cmd

    L = []
    L.append("## Results")
    L.append("")
    L.append(
        "Figures from `bench/run-benchmarks.sh --write-docs` (`--help` tells its options). "
        f"Measured {when} at {at} (kelmot built in Release) on "
        f"{meta.get('cpu', '?')}, {meta.get('cores', '?')} cores, {meta.get('memory', '?')}, "
        f"Linux {meta.get('kernel', '?')}, {meta.get('fs', '?')} file system; "
        + (f"settings `[COMMON] Threads={threads}`. " if threads else
           "default settings (`Threads=` absent: as many threads as cores, at most 8). ")
        + f"Every time is the median of {runs_text} hyperfine runs after one warm-up run, with a "
        "warm page cache; each ratio compares commands measured in the same hyperfine call, "
        "one after the other. The load average (1, 5 and 15 minutes) before each measurement "
        "is given; the CPU time (user + system, mean of the runs) beside the wall-clock time.")
    L.append("")
    if base_commit:
        L.append(f"\"before\" is the build of {base_commit}, measured in the same hyperfine calls "
                 "(its own settings file, the same set files); \"when filed\" is the figure "
                 "the targets were set against.")
        L.append("")
    if tree:
        L.append(
            f"Main tree: {group(int(tree.get('files', 0)))} files of the small size mix "
            f"(`bench/gen_tree.py make src {tree.get('files')}`), "
            f"{group(int(tree.get('dirs', 0)))} directories up to {tree.get('depth')} levels deep, "
            f"{int(tree.get('bytes', 0)) / 1e6:.0f} MB of data "
            f"({int(tree.get('bytes', 0)) / max(1, int(tree.get('files', 1))) / 1024:.1f} KiB a file on average), "
            f"{group(int(tree.get('hidden', 0)))} hidden and {group(int(tree.get('readonly', 0)))} "
            "read-only files, names in mixed case with blanks and non-ASCII letters. `dst` is "
            "the destination made by a first real backup; `nochange.kvt` holds the destination "
            "list of that tree.")
        L.append("")

    rows = []
    cmd_lines = []

    def add_cmds(num, step):
        if not step.cmds:
            return
        cmds = " vs ".join(code(show(c)) for _, c, _ in step.cmds)
        line = f"- {num}: {cmds}"
        if step.prepare():
            line += f"; before each run: {code(show(step.prepare()))}"
        cmd_lines.append(line)

    for i, (key, what, mine, other, other_name, limit, filed) in enumerate(TARGETS, 1):
        what = what.replace("{pairs}", group(files // 10)).replace("{files}", group(files))
        s = Step(res, key)
        tk, to = s.t(mine), s.t(other)
        target = f"≤ {limit:.2f}×"
        if tk is None or to is None:
            rows.append(f"| {i} | {what} | – | {other_name} – | – | – | {filed} | {target} | "
                        "not measured | | |")
            summary.append(f"{i} {what}: not measured")
            continue
        ratio = tk / to
        ok = ratio <= limit
        before = s.t(mine.replace("kelmot", "before"))
        before_cell = f"{times(before / to, limit)} ({secs(before)})" if before else "–"
        rows.append(f"| {i} | {what} | {secs(tk)} | {other_name} {secs(to)} | **{times(ratio, limit)}** | "
                    f"{before_cell} | {filed} | {target} | {verdict(ok)} | {cpu_cell(s, mine, other)} | "
                    f"{s.load.get('load_before', '?')} |")
        summary.append(f"{i} {what}: kelmot {secs(tk)} vs {other_name} {secs(to)} = "
                       f"{times(ratio, limit)} (before {before_cell}, target {target}) "
                       f"{'met' if ok else 'MISSED'}")
        add_cmds(i, s)

    # Scaling and memory figures, used by the table above and the section below.
    scal = []
    try:
        with open(os.path.join(res, "scaling.tsv"), encoding="utf-8") as f:
            for line in f:
                p = line.split()
                if len(p) >= 3:
                    n = int(p[0])
                    s = Step(res, f"scale-{n}")
                    set_bytes = int(p[3]) if len(p) > 3 else 0
                    base_kib = int(p[4]) if len(p) > 4 else 0
                    scal.append(dict(n=n, tk=s.t("kelmot b /v"), tr=s.t("rsync -a"), rk=int(p[1]),
                                     rr=int(p[2]), set_bytes=set_bytes, base=base_kib, step=s))
    except OSError:
        pass
    slopes_t, slopes_m = [], []
    for x, y in zip(scal, scal[1:]):
        if x["tk"] and y["tk"]:
            slopes_t.append(math.log(y["tk"] / x["tk"]) / math.log(y["n"] / x["n"]))
        slopes_m.append(math.log(y["rk"] / x["rk"]) / math.log(y["n"] / x["n"]))
    if scal:
        big = scal[-1]
        per_file = big["rk"] * 1024 / big["n"]
        ok_mem = per_file <= MEMORY_LIMIT
        before_mem = f"{big['base'] * 1024 / big['n']:.0f} B/file" if big["base"] else "–"
        rows.append(f"| {len(TARGETS) + 1} | peak memory of a no-change `B` at {group(big['n'])} files | "
                    f"{per_file:.0f} B/file ({big['rk'] / 1024:.0f} MiB) | `rsync -a` "
                    f"{big['rr'] * 1024 / big['n']:.0f} B/file | – | {before_mem} | {MEMORY_FILED} | "
                    f"≤ {MEMORY_LIMIT} B/file | {verdict(ok_mem)} | | {big['step'].load.get('load_before', '?')} |")
        summary.append(f"{len(TARGETS) + 1} memory at {big['n']} files: {per_file:.0f} bytes/file (before {before_mem}, "
                       f"target <= {MEMORY_LIMIT}) {'met' if ok_mem else 'MISSED'}")
        if slopes_t:
            lin = all(x <= LINEAR for x in slopes_t + slopes_m)
            rows.append(f"| {len(TARGETS) + 2} | time and memory from {group(scal[0]['n'])} to {group(big['n'])} files | "
                        "slopes: time " + ", ".join(f"{x:.2f}" for x in slopes_t) + "; memory " +
                        ", ".join(f"{x:.2f}" for x in slopes_m) + " | | | | linear | linear, plotted "
                        f"(slopes ≤ {LINEAR:.2f}) | {verdict(lin)} | | |")
            summary.append(f"{len(TARGETS) + 2} slopes: time " + ", ".join(f"{x:.2f}" for x in slopes_t) + "; memory " +
                           ", ".join(f"{x:.2f}" for x in slopes_m) + (" linear" if lin else " NOT linear"))

    L.append(f"| # | work ({group(files)} small files unless said) | kelmot | compared with | ratio | "
             "before | when filed | target | result | CPU time, kelmot / other | load |")
    L.append("|---|---|---:|---:|---:|---:|---:|---|---|---:|---|")
    L.extend(rows)
    L.append("")

    # Figures beside the targets.
    extra = []
    syn = Step(res, "sync")
    if syn.ok and syn.t("kelmot b /v"):
        ts, tb = syn.t("kelmot s /v"), syn.t("kelmot b /v")
        extra.append(f"| no-change `S` vs no-change `B` (same call as the `unison` row) | {secs(ts)} | {secs(tb)} | "
                     f"{ts / tb:.2f}× | ≤ 1.6× | {verdict(ts / tb <= 1.6)} |")
    ver = Step(res, "versions_nochange")
    if ver.ok:
        t0, t1 = ver.t("kelmot b Versions=0"), ver.t("kelmot b Versions=1")
        extra.append(f"| no-change `B` with `Versions=1` vs `Versions=0` | {secs(t1)} | {secs(t0)} | "
                     f"{t1 / t0:.2f}× | ≤ 1.05× (the same) | {verdict(t1 / t0 <= 1.05)} |")
        add_cmds("versions", ver)
    vfy = Step(res, "verify_content")
    if vfy.ok:
        tv, tc = vfy.t("kelmot v /r"), vfy.t("cat src dst")
        extra.append(f"| `V /r` (every byte of both trees read and compared) vs `cat` of the same files | "
                     f"{secs(tv)} | {secs(tc)} | {tc / tv * 100:.0f}% of cat's rate | ≥ 90% | "
                     f"{verdict(tc / tv >= 0.9)} |")
        add_cmds("verify", vfy)
    bigf = Step(res, "bigfile")
    mib = int(read_env(os.path.join(res, "bigfile.size")).get("mib", "0") or 0)
    if bigf.ok and mib:
        tk, tc = bigf.t("kelmot b /v"), bigf.t("cp")
        extra.append(f"| one file of {mib} MiB vs `cp` | {secs(tk)} ({mib / tk:.0f} MiB/s) | "
                     f"{secs(tc)} ({mib / tc:.0f} MiB/s) | {tc / tk * 100:.0f}% of cp's throughput | "
                     f"≥ 90% (earlier target) | {verdict(tc / tk >= 0.9)} |")
        add_cmds("big file", bigf)
    if extra:
        L.append("Other figures of the same run:")
        L.append("")
        L.append("| work | kelmot | other | ratio | target | result |")
        L.append("|---|---:|---:|---:|---|---|")
        L.extend(extra)
        L.append("")

    flo = Step(res, "floor")
    if flo.ok:
        threads = read_env(os.path.join(res, "floor.size")).get("threads", "?")
        tf = flo.t("list floor")
        L.append("### What the machine allows")
        L.append("")
        L.append(f"`bench/list_floor` lists every folder and stats every file of the main tree on "
                 f"{threads} threads and does nothing else: no scan can take less. Measured side by "
                 f"side with the warm rows' commands: {secs(tf)} (CPU {secs(flo.cpu.get('list floor'))}); "
                 f"on one thread {secs(flo.t('list floor, 1 thread'))}. Load "
                 f"{flo.load.get('load_before', '?')}.")
        L.append("")
        L.append("| work | kelmot | the floor | kelmot above the floor | peer | target | target as a time | "
                 "target above the floor |")
        L.append("|---|---:|---:|---:|---:|---|---:|---:|")
        for what, mine, peer, limit in (("compare-only scan (`B /c /v`)", "kelmot b /c /v", "find -printf", 0.60),
                                        ("no-change `B`", "kelmot b /v", "rsync -a", 0.20)):
            tk, tp = flo.t(mine), flo.t(peer)
            goal = tp * limit
            L.append(f"| {what} | {secs(tk)} | {secs(tf)} | {secs(tk - tf)} | {code(peer)} {secs(tp)} | "
                     f"≤ {limit:.2f}× | {secs(goal)} | {secs(goal - tf)} |")
            summary.append(f"floor {what}: kelmot {secs(tk)}, floor {secs(tf)}, target {secs(goal)}")
        L.append("")
        cold = Step(res, "cold_floor")
        if cold.ok:
            L.append(f"With a cold page cache (rows 2 and 4), the floor takes {secs(cold.t('list floor'))} "
                     f"on {threads} threads and {secs(cold.t('list floor, 32 threads'))} on 32, which "
                     "hide more of the disk's waits. Load "
                     f"{cold.load.get('load_before', '?')}.")
            L.append("")
            add_cmds("cold floor", cold)
        add_cmds("floor", flo)

    th = [(name, Step(res, "threads-" + key)) for name, key in
          (("compare-only scan (`B /c /v`)", "scan"), ("no-change `B`", "nochange"),
           ("initial backup", "initial"))]
    th = [(name, s) for name, s in th if s.ok]
    if th:
        setting = read_env(os.path.join(res, "threads.setting")).get("threads", "default")
        cores = meta.get("cores", "?")
        L.append("### One thread against the default")
        L.append("")
        L.append(f"The same runs with `Threads=1` (a settings file named by `/i:`) and with the "
                 f"setting of the run above ({setting}; {cores} cores), measured side by side:")
        L.append("")
        L.append("| work | default | `Threads=1` | default takes | CPU time, default / one | load |")
        L.append("|---|---:|---:|---:|---:|---|")
        for name, s in th:
            d, o = s.t("default"), s.t("Threads=1")
            L.append(f"| {name} | {secs(d)} | {secs(o)} | {d / o:.2f}× | {cpu_cell(s, 'default', 'Threads=1')} | "
                     f"{s.load.get('load_before', '?')} |")
            summary.append(f"threads {name}: default {secs(d)} vs one {secs(o)} = {d / o:.2f}x")
        L.append("")

    # System calls.
    scf = read_env(os.path.join(res, "syscalls.files"))
    cols = [("sc-scan", "`B /c /v`", "files"), ("sc-find", "`find`", "files"),
            ("sc-nochange", "no-change `B`", "files"), ("sc-rsync", "no-change `rsync -a`", "files"),
            ("sc-initial", "initial `B`", "copy_files"), ("sc-cp", "`cp -a`", "copy_files")]
    cols = [(k, t, int(scf.get(f, "0") or 0), read_strace(os.path.join(res, k + ".strace")))
            for k, t, f in cols]
    cols = [c for c in cols if c[2] and c[3]]
    if cols:
        names = sorted({n for c in cols for n in c[3]},
                       key=lambda n: -max(c[3].get(n, 0) / c[2] for c in cols))
        names = [n for n in names if max(c[3].get(n, 0) / c[2] for c in cols) >= 0.05]
        L.append("### System calls per file")
        L.append("")
        L.append(f"`strace -c -f` of one run each (all threads and processes), divided by the "
                 f"number of files: {group(int(scf.get('files', 0)))} for the scans and no-change "
                 f"runs, {group(int(scf.get('copy_files', 0) or 0))} for the copies (the smallest "
                 "tree of the scaling step). Calls below 0.05 a file in every column are left out; the total counts "
                 "them all.")
        L.append("")
        L.append("| call | " + " | ".join(t for _, t, _, _ in cols) + " |")
        L.append("|---|" + "---:|" * len(cols))
        for n in names:
            L.append(f"| `{n}` | " + " | ".join(f"{c[3].get(n, 0) / c[2]:.2f}" for c in cols) + " |")
        L.append("| total | " + " | ".join(f"**{sum(c[3].values()) / c[2]:.2f}**" for c in cols) + " |")
        L.append("")

    L.append("Commands, run in `$BENCH_DIR/n%d` (`$BENCH_DIR/big%d` for the big file), with "
             "`kelmot` the Release build copied to `$BENCH_DIR/bin`:" % (files, mib or 1024))
    L.append("")
    L.extend(cmd_lines)
    L.append("")
    if notes:
        L.append("Notes from the run:")
        L.append("")
        L.extend(f"- {show(n)}" for n in notes)
        L.append("")

    svg = None
    L.append("## Scaling and memory")
    L.append("")
    if scal:
        L.append("No-change backup with the destination list stored (`kelmot b nochange.kvt /v`) "
                 "and `rsync -a src/ dst/` on identical trees of the small mix, and the peak "
                 "resident set size of each (`/usr/bin/time`, \"Maximum resident set size\", "
                 "median of 3 runs). For rsync it is the largest of its processes, not their sum.")
        L.append("")
        has_base = any(x["base"] for x in scal)
        L.append("| files | kelmot b | rsync -a | kelmot peak RSS | bytes a file | " +
                 ("before, bytes a file | " if has_base else "") +
                 "rsync peak RSS | set file | load |")
        L.append("|---:|---:|---:|---:|---:|" + ("---:|" if has_base else "") + "---:|---:|---|")
        for x in scal:
            L.append(f"| {group(x['n'])} | {secs(x['tk'])} | {secs(x['tr'])} | {x['rk'] / 1024:.1f} MiB | "
                     f"{x['rk'] * 1024 / x['n']:.0f} | " +
                     (f"{x['base'] * 1024 / x['n']:.0f} | " if has_base else "") +
                     f"{x['rr'] / 1024:.1f} MiB | "
                     + (f"{x['set_bytes'] / 1e6:.1f} MB" if x["set_bytes"] else "–") + " | "
                     f"{x['step'].load.get('load_before', '?')} |")
        L.append("")
        if slopes_t:
            L.append("Growth between neighbouring sizes, as the slope of log(time) or log(memory) "
                     "against log(files) (1.0 is linear; n log n gives about 1.05 to 1.1 over a "
                     "factor of ten; a fixed start-up cost pulls the first slope below 1): kelmot "
                     "time " + ", ".join(f"{x:.2f}" for x in slopes_t) + "; kelmot memory " +
                     ", ".join(f"{x:.2f}" for x in slopes_m) + ".")
            L.append("")
        L.append(f"![No-change backup time and peak memory against the number of files]({PLOT})")
        L.append("")
        if len(scal) >= 2:
            x, y = scal[-2], scal[-1]
            dt = (y["tk"] - x["tk"]) / (y["n"] - x["n"]) if x["tk"] and y["tk"] else None
            dm = (y["rk"] - x["rk"]) * 1024 / (y["n"] - x["n"])
            dr = (y["tr"] - x["tr"]) / (y["n"] - x["n"]) if x["tr"] and y["tr"] else None
            sb = y["set_bytes"] / y["n"] if y["set_bytes"] else None
            L.append("### Projection")
            L.append("")
            L.append(f"Each file added between {group(x['n'])} and {group(y['n'])} files costs "
                     + (f"{dt * 1e6:.2f} µs of a no-change `B` (rsync: {dr * 1e6:.2f} µs), " if dt else "")
                     + f"{dm:.0f} bytes of peak memory" + (f" and {sb:.0f} bytes of set file" if sb else "")
                     + f". Carried on linearly from {group(y['n'])} files (on paper; see \"Beyond one "
                     "machine\"):")
            L.append("")
            L.append("| files | no-change `B` | `rsync -a` | kelmot peak memory | set file |")
            L.append("|---:|---:|---:|---:|---:|")
            for n in (y["n"], 10_000_000, 100_000_000):
                t = y["tk"] + (n - y["n"]) * dt if dt else None
                r = y["tr"] + (n - y["n"]) * dr if dr else None
                m = y["rk"] * 1024 + (n - y["n"]) * dm
                f = (sb or 0) * n
                L.append(f"| {group(n)} | {secs(t)} | {secs(r)} | {m / 2**30:.2f} GiB | "
                         + (f"{f / 1e9:.2f} GB" if f else "–") + " |")
                summary.append(f"projection {n}: B {secs(t)}, memory {m / 2**30:.2f} GiB, set file {f / 1e9:.2f} GB")
            L.append("")
        # Plot data and picture.
        dat = os.path.join(res, "scaling.dat")
        with open(dat, "w", encoding="utf-8") as f:
            f.write("# files kelmot_s rsync_s kelmot_rss_MiB rsync_rss_MiB before_rss_MiB\n")
            for x in scal:
                f.write(f"{x['n']} {x['tk'] or 'NaN'} {x['tr'] or 'NaN'} {x['rk'] / 1024:.3f} "
                        f"{x['rr'] / 1024:.3f} {x['base'] / 1024 if x['base'] else 'NaN'}\n")
        svg = os.path.join(res, PLOT)
        n0, t0 = scal[0]["n"], scal[0]["tk"] or 1
        ts = ", ".join(f"{x:.2f}" for x in slopes_t) or "–"
        ms = ", ".join(f"{x:.2f}" for x in slopes_m) or "–"
        try:
            subprocess.run(["gnuplot", "-e",
                            f"datafile='{dat}'; outfile='{svg}'; n0={n0}; t0={t0}; "
                            f"tslopes='{ts}'; mslopes='{ms}'; memlimit={MEMORY_LIMIT}; "
                            f"hasbase={1 if any(x['base'] for x in scal) else 0}",
                            os.path.join(HERE, "plot.gnuplot")], check=True)
        except (OSError, subprocess.CalledProcessError) as e:
            print(f"gnuplot failed: {e}", file=sys.stderr)
            svg = None
    else:
        L.append("Not measured in this run.")
        L.append("")

    md = "\n".join(L).rstrip("\n") + "\n"
    with open(os.path.join(res, "sections.md"), "w", encoding="utf-8") as f:
        f.write(md)
    print(md)
    print("Summary:")
    for s in summary:
        print("  " + s)
    if a.docs:
        update_docs(a.docs, md)
        if svg and os.path.exists(svg):
            shutil.copyfile(svg, os.path.join(a.docs, PLOT))
        print(f"wrote {os.path.join(a.docs, 'benchmarks.md')}")


if __name__ == "__main__":
    main()
