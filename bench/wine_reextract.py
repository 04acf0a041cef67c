#!/usr/bin/env python3
"""Times Windows builds of wadpair under Wine re-extracting an archive over the tree it made.

    bench/wine_reextract.py [--files N] [--runs N] [--work DIR] EXE [EXE...]

An archive of N small files (5,000 by default, 1-4 KiB each, in 50 folders) is generated from a
fixed seed. Each executable extracts it once into a folder of its own, then extracts it again
over what is there, `--runs` times, interleaved with the other executables (A B A B ...), after
one warm-up run each. Extraction into an empty folder is timed the same way. The table gives the
median wall seconds of each. Wine runs in a prefix of its own (made on the first run) with one
persistent server held for the whole benchmark, so that no run pays for starting Wine's server.
Every start of Wine runs with address randomization off (setarch -R), as the test suite's do,
so that Wine never fails to map its shared user data; at the end every Wine process of the
prefix is ended (wineserver -k) and the server waited for.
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


def write_archive(work, files, rng):
    """A header and a data file of `files` entries, each at a multiple of 2048 bytes."""
    hed, wad = os.path.join(work, "game.hed"), os.path.join(work, "game.wad")
    with open(hed, "wb") as table, open(wad, "wb") as data:
        position = 0
        for index in range(files):
            size = rng.randint(1024, 4096)
            name = ("\\dir%02d\\file%05d.bin" % (index % 50, index)).encode()
            field = name + b"\0" * (4 - len(name) % 4)
            table.write((position // 2048).to_bytes(4, "little") + size.to_bytes(4, "little"))
            table.write(field)
            data.write(rng.randbytes(size))
            fill = (2048 - size % 2048) % 2048
            data.write(b"\0" * fill)
            position += size + fill
        table.write(b"\xff\xff\xff\xff")
    return hed


def run(wine, exe, out, work, env):
    start = time.perf_counter()
    with open(os.devnull, "wb") as null:
        result = subprocess.run(wine + [exe, "e", "game.hed", out], cwd=work, env=env,
                                stdin=subprocess.DEVNULL, stdout=null, stderr=null)
    wall = time.perf_counter() - start
    if result.returncode != 0:
        sys.exit("failed: %s e game.hed %s (status %d)" % (exe, out, result.returncode))
    return wall


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--files", type=int, default=5000)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--work", help="folder for the archive and the trees (a temporary one)")
    parser.add_argument("exes", nargs="+", help="wadpair.exe builds to compare")
    args = parser.parse_args()
    wine = [shutil.which("setarch") or "setarch", "-R",
            shutil.which("wine64") or shutil.which("wine") or "/usr/lib/wine/wine64"]
    server = shutil.which("wineserver64") or "/usr/lib/wine/wineserver64"
    work = args.work or tempfile.mkdtemp(prefix="wadpair-wine-bench-")
    env = dict(os.environ, WINEPREFIX=os.path.join(work, "wine"), WINEDEBUG="-all")
    write_archive(work, args.files, random.Random(20))
    held = subprocess.Popen([server, "-f", "-p"], env=env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                            start_new_session=True)
    try:
        time.sleep(1)
        subprocess.run(wine + ["cmd", "/c", "exit"], env=env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
        exes = [os.path.abspath(exe) for exe in args.exes]
        outs = ["out%d" % index for index in range(len(exes))]
        over = {exe: [] for exe in exes}
        empty = {exe: [] for exe in exes}
        for attempt in range(args.runs + 1):
            for exe, out in zip(exes, outs):
                folder = os.path.join(work, out)
                shutil.rmtree(folder, ignore_errors=True)
                os.makedirs(folder)
                into_empty = run(wine, exe, out, work, env)
                again = run(wine, exe, out, work, env)
                if attempt > 0:  # the first round warms up
                    empty[exe].append(into_empty)
                    over[exe].append(again)
        print("%d files, medians of %d runs (wall seconds)" % (args.files, args.runs))
        print("%-50s %12s %12s" % ("executable", "empty folder", "over a tree"))
        for exe in exes:
            print("%-50s %12.2f %12.2f" % (exe[-50:], statistics.median(empty[exe]),
                                            statistics.median(over[exe])))
    finally:
        # The server ends every Wine process of the prefix, Wine's services among them, then
        # itself; the held one is reaped here.
        subprocess.run([server, "-k"], env=env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
        held.wait()
        if not args.work:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
