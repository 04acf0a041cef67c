#!/usr/bin/env python3
"""Times wadpair against the tools a modder would otherwise use: tar, cp and cat.

    bench/run.py [--quick] [--runs N] [--wadpair PATH] [--work DIR]

Three corpora are generated from a fixed seed in a temporary folder:
  small  20,000 files of 1-8 KiB in 200 folders
  large  8 files of 128 MiB
  tree   a copy of /usr/include (real names and sizes; links copied as files)
and one hostile table, listed only: 20,000 entries whose 500-byte names alternate between two
trees 247 folders deep, so that no entry shares a folder with the one before it.
For each corpus, each pair of commands runs interleaved (A B A B ...) after one warm-up run of
each, every run from the same starting state (outputs removed, dirty pages written back, page
cache warm). The table gives medians of wall and CPU seconds, the ratio wadpair/peer, and the
peak resident memory of each command (GNU time's "Maximum resident set size").
Extraction is also timed against the floor (floor.cpp, built here with g++): one open, one copy
in the kernel and one close per file, and nothing else. Last, the peak memory of building and
extracting a 100 MiB and a 1 GiB archive.
--quick uses small corpora and three runs, to keep this script working (under a minute).
"""

import argparse
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

TIME = "/usr/bin/time"


def generate_small(root, files, folders, rng):
    for index in range(files):
        folder = os.path.join(root, "dir%03d" % (index % folders))
        os.makedirs(folder, exist_ok=True)
        size = rng.randint(1024, 8192)
        with open(os.path.join(folder, "file%05d.bin" % index), "wb") as out:
            out.write(rng.randbytes(size))


def generate_large(root, files, size, rng):
    os.makedirs(root, exist_ok=True)
    block = rng.randbytes(1 << 20)
    for index in range(files):
        with open(os.path.join(root, "large%d.bin" % index), "wb") as out:
            for chunk in range(size >> 20):
                # Rotate the block so that no two MiB are alike.
                shift = (index * 131 + chunk * 7919) % len(block)
                out.write(block[shift:] + block[:shift])


def generate_tree(root, limit):
    count = 0

    def keep(folder, names):
        nonlocal count
        if limit is None:
            return []
        skipped = []
        for name in names:
            if not os.path.isdir(os.path.join(folder, name)):
                count += 1
                if count > limit:
                    skipped.append(name)
        return skipped

    shutil.copytree("/usr/include", root, symlinks=False, ignore=keep,
                    ignore_dangling_symlinks=True)


def tree_stats(root):
    files = 0
    size = 0
    for folder, _, names in os.walk(root):
        for name in names:
            files += 1
            size += os.path.getsize(os.path.join(folder, name))
    return files, size


def timed(command, cwd, stdout):
    """Runs a shell command under GNU time: (wall, cpu, peak RSS in KiB)."""
    with tempfile.NamedTemporaryFile("r") as report:
        start = time.perf_counter()
        result = subprocess.run([TIME, "-f", "%U %S %M", "-o", report.name, "sh", "-c", command],
                                cwd=cwd, stdout=stdout, stderr=subprocess.DEVNULL)
        wall = time.perf_counter() - start
        fields = report.read().split()
    if result.returncode != 0:
        sys.exit("failed: %s (status %d)" % (command, result.returncode))
    user, system, rss = float(fields[-3]), float(fields[-2]), int(fields[-1])
    return wall, user + system, rss


class Case:
    """One command and how to put its starting state back before each run."""

    def __init__(self, name, command, reset, cwd):
        self.name, self.command, self.reset, self.cwd = name, command, reset, cwd
        self.walls, self.cpus, self.rss = [], [], []

    def run(self, record):
        self.reset()
        os.sync()
        with open(os.devnull, "wb") as null:
            wall, cpu, rss = timed(self.command, self.cwd, null)
        if record:
            self.walls.append(wall)
            self.cpus.append(cpu)
            self.rss.append(rss)


def remove(*paths):
    def reset():
        for path in paths:
            if os.path.isdir(path):
                shutil.rmtree(path)
            elif os.path.exists(path):
                os.remove(path)
    return reset


def fresh_folder(path):
    def reset():
        remove(path)()
        os.makedirs(path)
    return reset


def compare(title, ours, peer, runs):
    for case in (ours, peer):
        case.run(record=False)
    for _ in range(runs):
        ours.run(record=True)
        peer.run(record=True)
    wall_ours, wall_peer = statistics.median(ours.walls), statistics.median(peer.walls)
    cpu_ours, cpu_peer = statistics.median(ours.cpus), statistics.median(peer.cpus)
    print("%-24s %-12s %8.3f %8.3f %8d | %-10s %8.3f %8.3f %8d | %6.2f" % (
        title, ours.name, wall_ours, cpu_ours, max(ours.rss), peer.name, wall_peer, cpu_peer,
        max(peer.rss), wall_ours / wall_peer if wall_peer > 0 else float("nan")), flush=True)


def build_floor(work):
    """The floor program (floor.cpp) built in the work folder, or None without a compiler."""
    compiler = shutil.which("g++") or shutil.which("c++")
    if compiler is None:
        return None
    floor = os.path.join(work, "floor")
    source = os.path.join(os.path.dirname(os.path.abspath(__file__)), "floor.cpp")
    result = subprocess.run([compiler, "-O2", "-std=c++20", "-o", floor, source],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return floor if result.returncode == 0 else None


def bench_corpus(name, corpus, work, wadpair, runs, with_cat, floor=None):
    archive = os.path.join(work, name)
    out = os.path.join(work, name + "-out")
    tarball = os.path.join(work, name + ".tar")
    hed, wad = archive + ".hed", archive + ".wad"
    files, size = tree_stats(corpus)
    print("\n%s: %d files, %.1f MiB" % (name, files, size / (1 << 20)), flush=True)

    compare("build",
            Case("wadpair b", "%s b %s %s" % (wadpair, hed, corpus), remove(hed, wad), work),
            Case("tar -cf", "tar -cf %s -C %s ." % (tarball, corpus), remove(tarball), work),
            runs)
    if with_cat:
        one = os.path.join(work, name + ".cat")
        names = " ".join(sorted(os.path.join(corpus, f) for f in os.listdir(corpus)))
        compare("build",
                Case("wadpair b", "%s b %s %s" % (wadpair, hed, corpus), remove(hed, wad), work),
                Case("cat", "cat %s > %s" % (names, one), remove(one), work), runs)
    # The archives of the last build runs stay for extraction and listing.

    compare("extract",
            Case("wadpair e", "%s e %s %s" % (wadpair, hed, out), fresh_folder(out), work),
            Case("tar -xf", "tar -xf %s -C %s" % (tarball, out), fresh_folder(out), work), runs)
    compare("extract",
            Case("wadpair e", "%s e %s %s" % (wadpair, hed, out), fresh_folder(out), work),
            Case("cp -r", "cp -r %s/. %s" % (corpus, out), fresh_folder(out), work), runs)
    if floor is not None:
        compare("extract",
                Case("wadpair e", "%s e %s %s" % (wadpair, hed, out), fresh_folder(out), work),
                Case("floor", "%s %s %s %s" % (floor, hed, wad, out), fresh_folder(out), work),
                runs)
    compare("list",
            Case("wadpair l", "%s l %s %s" % (wadpair, hed, out), fresh_folder(out), work),
            Case("tar -tf", "tar -tf %s" % tarball, fresh_folder(out), work), runs)
    for path in (hed, wad, tarball):
        remove(path)()
    remove(out)()


def write_hostile_table(work, entries, depth):
    """A header file whose names alternate between two deep trees, and an empty data file."""
    hed, wad = os.path.join(work, "hostile.hed"), os.path.join(work, "hostile.wad")
    with open(hed, "wb") as out:
        for index in range(entries):
            folders = ("a\\" if index % 2 == 0 else "b\\") * depth
            name = ("\\" + folders + "%05d" % index).encode()
            field = name + b"\0" * (4 - len(name) % 4)
            out.write((0).to_bytes(4, "little") + (0).to_bytes(4, "little") + field)
        out.write(b"\xff\xff\xff\xff")
    with open(wad, "wb"):
        pass
    return hed, len(name)


def bench_hostile(work, wadpair, runs, entries):
    hed, name_length = write_hostile_table(work, entries, 247)
    out = os.path.join(work, "hostile-out")
    print("\nhostile: %d entries, %d-byte names in two trees 247 folders deep" % (
        entries, name_length), flush=True)
    # No other tool reads this format, so there is no peer to compare with.
    case = Case("wadpair l", "%s l %s %s" % (wadpair, hed, out), fresh_folder(out), work)
    case.run(record=False)
    for _ in range(runs):
        case.run(record=True)
    print("%-24s %-12s %8.3f %8.3f %8d |" % ("list", case.name, statistics.median(case.walls),
                                             statistics.median(case.cpus), max(case.rss)),
          flush=True)
    remove(hed, hed[:-4] + ".wad", out)()


def memory_check(work, wadpair, sizes, rng):
    """Peak memory of building and extracting archives of different sizes: it must stay flat."""
    print("\npeak RSS by archive size (KiB):", flush=True)
    for size in sizes:
        corpus = os.path.join(work, "memory-corpus")
        generate_large(corpus, 8, size // 8, rng)
        hed, wad = os.path.join(work, "memory.hed"), os.path.join(work, "memory.wad")
        out = os.path.join(work, "memory-out")
        build = Case("wadpair b", "%s b %s %s" % (wadpair, hed, corpus), remove(hed, wad), work)
        build.run(record=True)
        extract = Case("wadpair e", "%s e %s %s" % (wadpair, hed, out), fresh_folder(out), work)
        extract.run(record=True)
        print("  %6d MiB archive: build %6d, extract %6d" % (size >> 20, build.rss[0],
                                                             extract.rss[0]), flush=True)
        for path in (corpus, hed, wad, out):
            remove(path)()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true", help="small corpora, three runs")
    parser.add_argument("--runs", type=int, help="timed runs of each command (default 5)")
    parser.add_argument("--wadpair", default=os.path.join(os.path.dirname(__file__), "..",
                                                          "build", "default", "wadpair"))
    parser.add_argument("--work", help="folder for the corpora (default: a temporary one)")
    args = parser.parse_args()
    if not os.path.exists(TIME):
        sys.exit("GNU time is needed: apt-get install time")
    wadpair = os.path.abspath(args.wadpair)
    runs = args.runs or (3 if args.quick else 5)
    rng = random.Random(20261222)

    work = tempfile.mkdtemp(prefix="wadpair-bench-", dir=args.work)
    try:
        print("%-24s %-12s %8s %8s %8s | %-10s %8s %8s %8s | %6s" % (
            "operation", "wadpair", "wall s", "cpu s", "RSS KiB", "peer", "wall s", "cpu s",
            "RSS KiB", "ratio"))
        floor = build_floor(work)
        small = os.path.join(work, "corpus-small")
        generate_small(small, 2000 if args.quick else 20000, 20 if args.quick else 200, rng)
        bench_corpus("small", small, work, wadpair, runs, with_cat=False, floor=floor)
        remove(small)()

        large = os.path.join(work, "corpus-large")
        generate_large(large, 8, (8 if args.quick else 128) << 20, rng)
        bench_corpus("large", large, work, wadpair, runs, with_cat=True, floor=floor)
        remove(large)()

        tree = os.path.join(work, "corpus-tree")
        generate_tree(tree, 1000 if args.quick else None)
        bench_corpus("tree", tree, work, wadpair, runs, with_cat=False, floor=floor)
        remove(tree)()

        bench_hostile(work, wadpair, runs, 2000 if args.quick else 20000)

        memory_check(work, wadpair, [8 << 20, 64 << 20] if args.quick else [100 << 20, 1 << 30],
                     rng)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
