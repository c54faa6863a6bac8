#!/usr/bin/env python3
"""Deterministic file trees for the kelmot benchmarks.

  gen_tree.py make DIR NFILES [--seed S] [--empty]
      Creates DIR (it must not exist) holding exactly NFILES regular files of
      the "small" size mix (about 2.5 KiB on average, 0 to 18 000 bytes) in
      nested directories of 20 to 50 files each, 3 to 5 levels below DIR
      (3 up to 30 000 files, 4 up to 300 000, 5 above). With --empty every
      file is empty (names, modes and times as without it): a tree of ten
      million files then fits on a disk twice over.

  gen_tree.py mutate DIR [--seed S] [--fraction F] [--round R]
      Rewrites a fraction F (default 0.01) of the files of DIR in place: new
      content, usually a new size, and a newer modification time. The files
      chosen and what they become depend only on the seed, the round and the
      list of files, so a fresh copy of the same tree always mutates alike.

  gen_tree.py bigfile PATH MIB [--seed S]
      Writes one file of MIB mebibytes of deterministic, non-repeating content.

The same arguments always give the same names, contents, sizes, permission bits
and modification times (directories included), on any machine: the generator
uses its own random number generator (SplitMix64 seeded through SHA-256) rather
than Python's, whose algorithms may change between versions.

What a tree holds:
  - names in mixed letter case, some with blanks, some with non-ASCII letters
    (UTF-8); names are unique within their directory even ignoring case, never
    begin or end with a blank, and hold none of  \\ / : * ? " < > |
  - about 1% hidden files (names beginning with a dot); no hidden directories
  - about 1% read-only files (mode 0444; all others 0644; directories 0755)
  - file modification times in whole seconds between 2015-01-01 and
    2024-12-31 UTC; mutated files get times in 2025, later than any original
"""
import argparse
import hashlib
import math
import os
import sys

MASK64 = (1 << 64) - 1
T_FIRST, T_LAST = 1420070400, 1735689599  # 2015-01-01 .. 2024-12-31 UTC
T_MUTATED = 1735689600  # 2025-01-01 UTC
FILES_MIN, FILES_MAX = 20, 50
POOL_BYTES = 1 << 20

# Name material. Words in several scripts, with blanks, accents and case.
FILE_WORDS = [
    "Angebot", "budget", "Kalkulation", "minutes", "Übersicht", "café menu",
    "Größe", "smörgåsbord", "niño", "łódź plan", "Ärger", "Protokoll",
    "Отчёт", "ноты", "Δοκιμή", "σημειώσεις", "İstanbul", "façade", "photo",
    "scan", "Letter", "draft v2", "Copy of scan", "CHANGELOG", "index",
    "tabelle", "日本語メモ", "résumé final", "EXPORT", "Meeting Notes",
]
DIR_WORDS = [
    "Projects", "Rechnungen", "Fotos 2021", "mail archive", "Musique",
    "Документы", "Kunden", "Überweisungen", "build output", "Vorlagen",
    "Ελλάδα", "vendor", "Année scolaire", "Sources", "Q4 Reports", "misc",
    "Árvíztűrő", "data sets", "Backup Old", "şablonlar",
]
EXTENSIONS = [
    ".txt", ".TXT", ".docx", ".pdf", ".png", ".JPG", ".cc", ".h", ".json",
    ".csv", ".xml", ".log", ".dat", ".md", "", ".tar.gz", ".Bak", ".ods",
]
SEPARATORS = [" ", "_", "-", ".", ""]


class Rng:
    """SplitMix64: small, fast and the same everywhere."""

    def __init__(self, *parts):
        seed = "\x1f".join(str(p) for p in parts).encode("utf-8")
        self.state = int.from_bytes(hashlib.sha256(seed).digest()[:8], "little")

    def next(self):
        self.state = (self.state + 0x9E3779B97F4A7C15) & MASK64
        z = self.state
        z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & MASK64
        z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & MASK64
        return z ^ (z >> 31)

    def below(self, n):
        return self.next() % n

    def between(self, lo, hi):  # inclusive
        return lo + self.below(hi - lo + 1)

    def unit(self):  # [0, 1)
        return (self.next() >> 11) * (1.0 / (1 << 53))

    def choice(self, seq):
        return seq[self.below(len(seq))]


def make_pool(seed):
    """1 MiB of pseudo-random bytes that file contents are cut from."""
    parts = []
    for i in range(POOL_BYTES // 64):
        parts.append(hashlib.blake2b(f"{seed}:pool:{i}".encode(), digest_size=64).digest())
    return b"".join(parts)


def small_size(rng):
    """4% empty files; the rest log-uniform over 24..18000 bytes (mean ~2.6 KiB)."""
    if rng.unit() < 0.04:
        return 0
    return int(math.exp(math.log(24) + rng.unit() * (math.log(18000) - math.log(24))))


def content(pool, rng, header, size):
    """`size` bytes: the header (which makes every file unique), then pool bytes."""
    head = header[:size]
    rest = size - len(head)
    if rest <= 0:
        return head
    start = rng.below(POOL_BYTES - rest) if rest < POOL_BYTES else 0
    return head + pool[start:start + rest]


def styled(rng, word):
    r = rng.unit()
    if r < 0.15:
        return word.upper()
    if r < 0.30:
        return word.lower()
    if r < 0.40:
        return word.title()
    return word


def file_name(rng, index):
    """Unique within its directory, also ignoring case: the index is in every name."""
    name = f"{styled(rng, rng.choice(FILE_WORDS))}{rng.choice(SEPARATORS)}{index:03d}"
    name += rng.choice(EXTENSIONS)
    if rng.unit() < 0.01:
        name = "." + name
    return name


def dir_name(rng, index):
    return f"{styled(rng, rng.choice(DIR_WORDS))} {index:02d}"


def fanout(rest, levels):
    """The fewest subdirectories that can hold `rest` files in `levels` more levels."""
    mean = (FILES_MIN + FILES_MAX) / 2
    c = 1
    while mean * sum(c**k for k in range(1, levels + 1)) < rest:
        c += 1
    return c


def make(args):
    root = args.dir
    if os.path.lexists(root):
        sys.exit(f"gen_tree: {root} exists already")
    n = args.nfiles
    levels = 3 if n <= 30000 else 4 if n <= 300000 else 5
    pool = make_pool(args.seed)
    old_umask = os.umask(0)
    stats = {"files": 0, "dirs": 0, "bytes": 0, "hidden": 0, "readonly": 0, "depth": 0}
    dir_times = []  # (path, mtime), set after the whole tree is written

    def fill(path, rel, budget, levels_left, depth):
        os.mkdir(path, 0o755)
        stats["dirs"] += 1
        stats["depth"] = max(stats["depth"], depth)
        rng = Rng(args.seed, "dir", rel)
        here = budget if levels_left == 0 else min(budget, rng.between(FILES_MIN, FILES_MAX))
        for i in range(here):
            name = file_name(rng, i)
            size = small_size(rng)
            if args.empty:
                size = 0
            readonly = rng.unit() < 0.01
            mtime = rng.between(T_FIRST, T_LAST)
            data = content(pool, rng, f"{args.seed}/{rel}{name}\n".encode(), size)
            mode = 0o444 if readonly else 0o644
            fd = os.open(os.path.join(path, name), os.O_WRONLY | os.O_CREAT | os.O_EXCL, mode)
            try:
                if data:
                    os.write(fd, data)
                os.utime(fd, (mtime, mtime))
            finally:
                os.close(fd)
            stats["files"] += 1
            stats["bytes"] += size
            stats["hidden"] += name.startswith(".")
            stats["readonly"] += readonly
        rest = budget - here
        if rest > 0:
            c = fanout(rest, levels_left)
            weights = [0.75 + 0.5 * rng.unit() for _ in range(c)]
            total = sum(weights)
            shares = [int(rest * w / total) for w in weights]
            shares[0] += rest - sum(shares)
            for j, share in enumerate(shares):
                if share > 0:
                    sub = dir_name(rng, j)
                    fill(os.path.join(path, sub), f"{rel}{sub}/", share, levels_left - 1, depth + 1)
        dir_times.append((path, rng.between(T_FIRST, T_LAST)))

    try:
        fill(root, "", n, levels, 0)  # depth: directory levels below the root
        for path, t in dir_times:  # children come before their parents
            os.utime(path, (t, t))
    finally:
        os.umask(old_umask)
    assert stats["files"] == n, stats
    print(" ".join(f"{k}={v}" for k, v in stats.items()))


def list_files(root):
    """Relative paths of all regular files, in a fixed (byte-wise sorted) order."""
    out = []
    for dirpath, dirnames, filenames in os.walk(root):
        dirnames.sort()
        rel = os.path.relpath(dirpath, root)
        for f in sorted(filenames):
            out.append(f if rel == "." else os.path.join(rel, f))
    out.sort(key=lambda p: p.encode("utf-8", "surrogateescape"))
    return out


def mutate(args):
    files = list_files(args.dir)
    if not files:
        sys.exit(f"gen_tree: no files under {args.dir}")
    k = max(1, round(len(files) * args.fraction))
    rng = Rng(args.seed, "mutate", args.round)
    # Partial Fisher-Yates: the first k of a seeded shuffle.
    idx = list(range(len(files)))
    for i in range(k):
        j = i + rng.below(len(idx) - i)
        idx[i], idx[j] = idx[j], idx[i]
    pool = make_pool(args.seed)
    changed_bytes = 0
    for i in sorted(idx[:k]):
        rel = files[i]
        path = os.path.join(args.dir, rel)
        st = os.stat(path)
        size = max(1, st.st_size + rng.between(-256, 1024))
        data = content(pool, rng, f"{args.seed}/mutated {args.round}/{rel}\n".encode(), size)
        mtime = T_MUTATED + args.round * 86400 + rng.below(86400)
        writable = os.access(path, os.W_OK)
        if not writable:
            os.chmod(path, st.st_mode | 0o200)
        fd = os.open(path, os.O_WRONLY | os.O_TRUNC)  # same inode: directory times stay
        try:
            os.write(fd, data)
            os.utime(fd, (mtime, mtime))
        finally:
            os.close(fd)
        if not writable:
            os.chmod(path, st.st_mode)
        changed_bytes += size
    print(f"mutated={k} of files={len(files)} bytes={changed_bytes}")


def bigfile(args):
    pool = make_pool(args.seed)
    fd = os.open(args.path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644)
    try:
        for i in range(args.mib):
            o = (i * 40503 * 64) % POOL_BYTES  # rotate the pool: no two MiB alike
            os.write(fd, pool[o:] + pool[:o])
        os.utime(fd, (T_LAST, T_LAST))
    finally:
        os.close(fd)
    print(f"bigfile={args.path} bytes={args.mib << 20}")


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0],
                                 formatter_class=argparse.RawDescriptionHelpFormatter,
                                 epilog=__doc__.split("\n", 1)[1])
    sub = ap.add_subparsers(dest="mode", required=True)
    p = sub.add_parser("make")
    p.add_argument("dir")
    p.add_argument("nfiles", type=int)
    p.add_argument("--seed", default="kelmot")
    p.add_argument("--empty", action="store_true")
    p = sub.add_parser("mutate")
    p.add_argument("dir")
    p.add_argument("--seed", default="kelmot")
    p.add_argument("--fraction", type=float, default=0.01)
    p.add_argument("--round", type=int, default=1)
    p = sub.add_parser("bigfile")
    p.add_argument("path")
    p.add_argument("mib", type=int)
    p.add_argument("--seed", default="kelmot")
    args = ap.parse_args()
    if args.mode == "make" and args.nfiles < 1:
        ap.error("NFILES must be at least 1")
    {"make": make, "mutate": mutate, "bigfile": bigfile}[args.mode](args)


if __name__ == "__main__":
    main()
