#!/usr/bin/env python3
"""Times Windows builds of wadpair under Wine on entries that alternate between two deep trees.

    bench/wine_deep.py [--entries N] [--depths D,D...] [--runs N] [--work DIR] EXE [EXE...]

For each depth D (60 and 120 by default) a table of N entries (1,000 by default) is generated
whose names alternate between two trees D folders deep ("a\\a\\...\\00000", "b\\b\\...\\00001",
...), so that no entry shares a folder with the one before it; every entry is empty, and so is
the data file. Each executable lists (l) and extracts (e) the table into an empty folder of its
own, `--runs` times (3 by default), interleaved with the other executables (A B A B ...), after
one warm-up run each; so it does with the table's first two entries alone, which make the two
trees. The table gives the median wall seconds of the whole table and the milliseconds that each
entry after those two adds: what an entry costs once its folders exist. Wine runs as in wine_reextract.py: in a
prefix of its own, with one server held for the whole benchmark, every start under setarch -R,
and every Wine process of the prefix ended (wineserver -k) at the end. A Wine command prompt
waits on its input for the whole benchmark too: Wine's own helper processes end a moment after
the last program of the prefix, and a run that had to start them again would take a second
longer, whatever it runs.
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time


def write_table(work, entries, depth):
    """A header of `entries` empty entries alternating between two trees, and an empty data file."""
    base = os.path.join(work, "deep%d-%d" % (depth, entries))
    with open(base + ".hed", "wb") as table:
        for index in range(entries):
            folders = ("a\\" if index % 2 == 0 else "b\\") * depth
            name = ("\\" + folders + "%05d" % index).encode()
            field = name + b"\0" * (4 - len(name) % 4)
            table.write((0).to_bytes(4, "little") + (0).to_bytes(4, "little") + field)
        table.write(b"\xff\xff\xff\xff")
    with open(base + ".wad", "wb"):
        pass
    return os.path.basename(base) + ".hed"


def run(wine, exe, command, hed, out, work, env):
    folder = os.path.join(work, out)
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    start = time.perf_counter()
    with open(os.devnull, "wb") as null:
        result = subprocess.run(wine + [exe, command, hed, out], cwd=work, env=env,
                                stdin=subprocess.DEVNULL, stdout=null, stderr=null)
    wall = time.perf_counter() - start
    if result.returncode != 0:
        sys.exit("failed: %s %s %s %s (status %d)" % (exe, command, hed, out, result.returncode))
    return wall


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--entries", type=int, default=1000)
    parser.add_argument("--depths", default="60,120")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--work", help="folder for the tables and the trees (a temporary one)")
    parser.add_argument("exes", nargs="+", help="wadpair.exe builds to compare")
    args = parser.parse_args()
    depths = [int(depth) for depth in args.depths.split(",")]
    if args.entries < 3:
        sys.exit("a table needs at least 3 entries")
    if any(depth < 1 or 2 * depth + 6 > 510 for depth in depths):
        sys.exit("a depth must be from 1 to 252 (names hold at most 510 characters)")
    wine = [shutil.which("setarch") or "setarch", "-R",
            shutil.which("wine64") or shutil.which("wine") or "/usr/lib/wine/wine64"]
    server = shutil.which("wineserver64") or "/usr/lib/wine/wineserver64"
    work = args.work or tempfile.mkdtemp(prefix="wadpair-wine-deep-")
    env = dict(os.environ, WINEPREFIX=os.path.join(work, "wine"), WINEDEBUG="-all")
    held = subprocess.Popen([server, "-f", "-p"], env=env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                            start_new_session=True)
    keeper = None
    try:
        time.sleep(1)
        subprocess.run(wine + ["cmd", "/c", "exit"], env=env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
        keeper = subprocess.Popen(wine + ["cmd"], env=env, stdin=subprocess.PIPE,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(1)
        exes = [os.path.abspath(exe) for exe in args.exes]
        print("%d entries alternating between two trees, medians of %d runs" % (
            args.entries, args.runs))
        print("%-40s %5s %4s %10s %10s" % ("executable", "depth", "", "wall s", "ms/entry"))
        for depth in depths:
            tables = {count: write_table(work, count, depth) for count in (2, args.entries)}
            walls = {}
            for attempt in range(args.runs + 1):
                for command in ("l", "e"):
                    for count, hed in tables.items():
                        for index, exe in enumerate(exes):
                            wall = run(wine, exe, command, hed, "out%d" % index, work, env)
                            if attempt > 0:  # the first round warms up
                                walls.setdefault((exe, command, count), []).append(wall)
            for exe in exes:
                for command in ("l", "e"):
                    whole = statistics.median(walls[(exe, command, args.entries)])
                    trees = statistics.median(walls[(exe, command, 2)])
                    print("%-40s %5d %4s %10.2f %10.2f" % (
                        exe[-40:], depth, command, whole,
                        1000 * (whole - trees) / (args.entries - 2)), flush=True)
    finally:
        subprocess.run([server, "-k"], env=env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
        held.wait()
        if keeper is not None:
            keeper.wait()
        if not args.work:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
