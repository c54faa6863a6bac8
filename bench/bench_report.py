#!/usr/bin/env python3
"""Turns the results of bench/run-benchmarks.sh into Markdown and a plot.

  bench_report.py RESULTS_DIR [--docs DOCS_DIR]

Reads the hyperfine JSON files, the command lists, scaling.tsv and meta.env
that the driver left in RESULTS_DIR; writes RESULTS_DIR/sections.md (the
"Backup" and "Synchronize" sections of docs/benchmarks.md), scaling.dat and
bench-scaling.png, and prints a summary. With --docs, also replaces those two
sections in DOCS_DIR/benchmarks.md (every other section is kept as it is) and
copies the plot to DOCS_DIR/bench-scaling.png.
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
MY_SECTIONS = ("Backup", "Synchronize")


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
    summary = []

    def show(cmd):
        return cmd.replace(scratch, "$BENCH_DIR") if scratch else cmd

    L = []
    L.append("## Backup")
    L.append("")
    L.append(
        "Figures from `bench/run-benchmarks.sh --write-docs` (not part of the test suite; "
        "`bench/run-benchmarks.sh --help` tells its options). "
        f"Measured {when} at {at} (kelmot built in Release) on "
        f"{meta.get('cpu', '?')}, {meta.get('cores', '?')} cores, {meta.get('memory', '?')}, "
        f"Linux {meta.get('kernel', '?')}, {meta.get('fs', '?')} file system. "
        f"Every time is the median of {runs_text} hyperfine runs after one warm-up run, "
        "with a warm page cache; `--prepare` commands restore trees and set files before each "
        "run and are not timed. The machine is shared with other builds: the load average "
        "(1, 5 and 15 minutes) before each measurement is in the tables, and where it is well "
        "above 2 the wall-clock times include waiting for a processor, so the CPU time (user + "
        "system, mean of the runs) is given beside them.")
    L.append("")
    if tree:
        L.append(
            f"Main tree: {group(int(tree.get('files', 0)))} files of the small size mix "
            f"(`bench/gen_tree.py make src {tree.get('files')}`), "
            f"{group(int(tree.get('dirs', 0)))} directories up to {tree.get('depth')} levels deep, "
            f"{int(tree.get('bytes', 0)) / 1e6:.0f} MB of data "
            f"({int(tree.get('bytes', 0)) / max(1, int(tree.get('files', 1))) / 1024:.1f} KiB a file on average), "
            f"{group(int(tree.get('hidden', 0)))} hidden and {group(int(tree.get('readonly', 0)))} "
            "read-only files, names in "
            "mixed case with blanks and non-ASCII letters. `dst` is the destination made by a "
            "first real backup; `nochange.kvt` holds the destination list of that tree.")
        L.append("")

    rows = []
    cmd_lines = []

    def add(num, what, step, mine, other, other_name, target, limit, higher_is_better=False):
        s = step
        tk, to = s.t(mine), s.t(other)
        if tk is None or to is None:
            rows.append(f"| {num} | {what} | – | {other_name} – | – | {target} | not measured | | |")
            summary.append(f"{num} {what}: not measured")
            return
        ratio = tk / to
        ok = ratio <= limit
        load = s.load.get("load_before", "?")
        rows.append(f"| {num} | {what} | {secs(tk)} | {other_name} {secs(to)} | {times(ratio, limit)} | "
                    f"{target} | {verdict(ok)} | {cpu_cell(s, mine, other)} | {load} |")
        summary.append(f"{num} {what}: kelmot {secs(tk)} vs {other_name} {secs(to)} = {times(ratio, limit)} "
                       f"(target {target}) {'met' if ok else 'MISSED'}")

    def add_cmds(num, step):
        if not step.cmds:
            return
        cmds = " vs ".join(code(show(c)) for _, c, _ in step.cmds)
        line = f"- {num}: {cmds}"
        if step.prepare():
            line += f"; before each run: {code(show(step.prepare()))}"
        cmd_lines.append(line)

    scan = Step(res, "scan")
    add("1", "source scan (compare only, no differences)", scan, "kelmot b /c /v", "find -printf",
        "`find`", "≤ 1.0×", 1.0)
    add_cmds("1", scan)
    noch = Step(res, "nochange")
    add("2", "no-change backup, destination list stored", noch, "kelmot b /v", "rsync -a",
        "`rsync -a`", "≤ 0.5×", 0.5)
    add_cmds("2", noch)
    inc = Step(res, "incremental")
    add("3", "backup after 1% of the files changed", inc, "kelmot b /v", "rsync -a", "`rsync -a`",
        "≤ 0.6×", 0.6)
    add_cmds("3", inc)
    init = Step(res, "initial")
    add("4a", "initial backup into an empty destination", init, "kelmot b /v", "cp -a", "`cp -a`",
        "≤ 1.1×", 1.1)
    add_cmds("4a", init)
    big = Step(res, "bigfile")
    mib = int(read_env(os.path.join(res, "bigfile.size")).get("mib", "0") or 0)
    if big.ok and mib:
        tk, tc = big.t("kelmot b /v"), big.t("cp")
        share = tc / tk
        ok = share >= 0.9
        rows.append(f"| 4b | one file of {mib} MiB | {secs(tk)} ({mib / tk:.0f} MiB/s) | `cp` {secs(tc)} "
                    f"({mib / tc:.0f} MiB/s) | {share * 100:.0f}% of cp's throughput | ≥ 90% | "
                    f"{verdict(ok)} | {cpu_cell(big, 'kelmot b /v', 'cp')} | {big.load.get('load_before', '?')} |")
        summary.append(f"4b big file {mib} MiB: kelmot {mib / tk:.0f} MiB/s vs cp {mib / tc:.0f} MiB/s "
                       f"= {share * 100:.0f}% (target >= 90%) {'met' if ok else 'MISSED'}")
        add_cmds("4b", big)
    elif os.path.exists(os.path.join(res, "bigfile.cmds")):
        rows.append("| 4b | one big file | – | `cp` – | – | ≥ 90% | not measured | | |")
    if any("|" in r for r in rows):
        L.append("| # | measurement | kelmot | compared with | ratio | target | result | "
                 "CPU time, kelmot / other | load |")
        L.append("|---|---|---:|---:|---:|---|---|---:|---|")
        L.extend(rows)
        L.append("")
        L.append("Commands, run in `$BENCH_DIR/n%d` (`$BENCH_DIR/big%d` for the big file), with "
                 "`kelmot` the Release build copied to `$BENCH_DIR/bin`:" % (files, mib or 1024))
        L.append("")
        L.extend(cmd_lines)
        L.append("")

    # Scaling.
    scal = []
    try:
        with open(os.path.join(res, "scaling.tsv"), encoding="utf-8") as f:
            for line in f:
                p = line.split()
                if len(p) == 3:
                    n = int(p[0])
                    s = Step(res, f"scale-{n}")
                    scal.append((n, s.t("kelmot b /v"), s.t("rsync -a"), int(p[1]), int(p[2]), s))
    except OSError:
        pass
    if scal:
        L.append("### Scaling and memory")
        L.append("")
        L.append("No-change backup with the destination list stored (`kelmot b nochange.kvt /v`) "
                 "and `rsync -a src/ dst/` on identical trees of the small mix, and the peak "
                 "resident set size of each (`/usr/bin/time`, \"Maximum resident set size\", "
                 "median of 3 runs). For rsync it is the largest of its processes, not their sum.")
        L.append("")
        L.append("| files | kelmot b | rsync -a | kelmot peak RSS | kelmot bytes per file | rsync peak RSS | load |")
        L.append("|---:|---:|---:|---:|---:|---:|---|")
        for n, tk, tr, rk, rr, s in scal:
            L.append(f"| {group(n)} | {secs(tk)} | {secs(tr)} | {rk / 1024:.1f} MiB | "
                     f"{rk * 1024 / n:.0f} | {rr / 1024:.1f} MiB | {s.load.get('load_before', '?')} |")
        L.append("")
        slopes_t, slopes_m = [], []
        for (n1, t1, _, m1, _, _), (n2, t2, _, m2, _, _) in zip(scal, scal[1:]):
            if t1 and t2:
                slopes_t.append(math.log(t2 / t1) / math.log(n2 / n1))
            slopes_m.append(math.log(m2 / m1) / math.log(n2 / n1))
        nmax, _, _, rkmax, _, _ = scal[-1]
        per_file = rkmax * 1024 / nmax
        ok_mem = per_file <= 200
        if len(scal) >= 2:
            n1, m1 = scal[-2][0], scal[-2][3]
            marginal = (rkmax - m1) * 1024 / (nmax - n1)
            L.append(f"Peak memory at {group(nmax)} files: {per_file:.0f} bytes per file "
                     f"(target ≤ 200 bytes per file at 1 000 000: {verdict(ok_mem)}); each file "
                     f"added between {group(n1)} and {group(nmax)} costs {marginal:.0f} bytes. The "
                     "figure covers both lists a backup holds at once: the source scan and the "
                     "destination list read from the set file.")
            summary.append(f"5 memory at {nmax} files: {per_file:.0f} bytes/file, marginal "
                           f"{marginal:.0f} (target <= 200) {'met' if ok_mem else 'MISSED'}")
        if slopes_t:
            lin = all(s <= 1.15 for s in slopes_t)
            L.append("")
            L.append("Growth between neighbouring sizes, as the slope of log(time) against "
                     "log(files) (1.0 is linear; n log n gives about 1.05 to 1.1 over a factor "
                     "of ten): kelmot time " + ", ".join(f"{s:.2f}" for s in slopes_t) +
                     "; kelmot memory " + ", ".join(f"{s:.2f}" for s in slopes_m) + ". " +
                     ("No step grows faster than n log n." if lin else
                      "**Some step grows faster than n log n.**"))
            summary.append("5 time slopes " + ", ".join(f"{s:.2f}" for s in slopes_t) +
                           (" (<= n log n)" if lin else " (WORSE than n log n)"))
        L.append("")
        L.append("![No-change backup time and peak memory against the number of files]"
                 "(bench-scaling.png)")
        L.append("")
        # Plot data and picture.
        dat = os.path.join(res, "scaling.dat")
        with open(dat, "w", encoding="utf-8") as f:
            f.write("# files kelmot_s rsync_s kelmot_rss_MiB rsync_rss_MiB\n")
            for n, tk, tr, rk, rr, _ in scal:
                f.write(f"{n} {tk or 'NaN'} {tr or 'NaN'} {rk / 1024:.3f} {rr / 1024:.3f}\n")
        png = os.path.join(res, "bench-scaling.png")
        n0, t0 = scal[0][0], scal[0][1] or 1
        try:
            subprocess.run(["gnuplot", "-e", f"datafile='{dat}'; outfile='{png}'; n0={n0}; t0={t0}",
                            os.path.join(HERE, "plot.gnuplot")], check=True)
        except (OSError, subprocess.CalledProcessError) as e:
            print(f"gnuplot failed: {e}", file=sys.stderr)
            png = None
    else:
        png = None

    if notes:
        L.append("Notes from the run:")
        L.append("")
        L.extend(f"- {show(n)}" for n in notes)
        L.append("")

    # Synchronize.
    L.append("## Synchronize")
    L.append("")
    syn = Step(res, "sync")
    if syn.ok:
        ts, tb, tu = syn.t("kelmot s /v"), syn.t("kelmot b /v"), syn.t("unison")
        L.append(f"No-change runs on the main tree of the Backup section ({group(files)} files), "
                 "destination list stored in the set file, measured in the same way. unison's "
                 "archive was built by one run before the measurement (`UNISON` points to a "
                 "directory of its own under the scratch directory).")
        L.append("")
        L.append("| command | median | kelmot s takes | target | result | CPU time (user+sys) | kelmot s takes, by CPU time | load |")
        L.append("|---|---:|---:|---|---|---:|---:|---|")
        ld = syn.load.get("load_before", "?")
        cs, cb, cu = syn.cpu.get("kelmot s /v"), syn.cpu.get("kelmot b /v"), syn.cpu.get("unison")
        L.append(f"| {code('kelmot s nochange.kvt /v')} | {secs(ts)} | | | | {secs(cs)} | | {ld} |")
        ok_b = ts / tb <= 1.2
        L.append(f"| {code('kelmot b nochange.kvt /v')} | {secs(tb)} | {ts / tb:.2f}× | ≤ 1.2× | "
                 f"{verdict(ok_b)} | {secs(cb)} | {cs / cb:.2f}× | |")
        ok_u = ts / tu <= 0.4
        L.append(f"| `unison src dst -batch -auto -silent` | {secs(tu)} | {ts / tu:.2f}× | ≤ 0.4× | "
                 f"{verdict(ok_u)} | {secs(cu)} | {cs / cu:.2f}× | |")
        L.append("")
        L.append(f"Commands, run in `$BENCH_DIR/n{files}`: " +
                 " vs ".join(code(show(c)) for _, c, _ in syn.cmds) + ".")
        L.append("")
        summary.append(f"6 sync: kelmot s {secs(ts)}, kelmot b {secs(tb)} ({ts / tb:.2f}x, target <= 1.2) "
                       f"{'met' if ok_b else 'MISSED'}; unison {secs(tu)} ({ts / tu:.2f}x, target <= 0.4) "
                       f"{'met' if ok_u else 'MISSED'}")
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
        if png and os.path.exists(png):
            shutil.copyfile(png, os.path.join(a.docs, "bench-scaling.png"))
        print(f"wrote {os.path.join(a.docs, 'benchmarks.md')}")


if __name__ == "__main__":
    main()
