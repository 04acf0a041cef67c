#!/usr/bin/env python3
"""Times extracting an archive again over the tree it made, on Linux.

    bench/reextract.py [--quick] [--runs N] [--wadpair PATH] [--baseline PATH] [--work DIR]

An archive of 5,000 files of 1-16 KiB in 50 folders is generated from a fixed seed and built
once. Three cases are timed, each command against a peer, interleaved (A B A B ...) after one
warm-up run of each, from the same starting state every run (see run.py):
  first     extraction into an empty folder;
  again     extraction over the tree the first made, unchanged;
  edited    extraction over that tree with every file edited (a line added at its end).
Each wadpair case runs against the same case of the baseline build (--baseline, another
wadpair, an earlier release say) and against GNU tar's -x of the same files where tar has the
case. The table gives medians; the ratios of the first case to the second, and of each case to
the baseline's, close it. --quick uses 500 files and three runs.
"""

import argparse
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import run as bench  # noqa: E402  the shared timing of the main benchmark


def generate(root, files, rng):
    for index in range(files):
        folder = os.path.join(root, "dir%02d" % (index % 50))
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "file%05d.bin" % index), "wb") as out:
            out.write(rng.randbytes(rng.randint(1024, 16384)))


def edit_all(root):
    for folder, _, names in os.walk(root):
        for name in names:
            with open(os.path.join(folder, name), "ab") as out:
                out.write(b"\nedited\n")


def copy_of(source, target):
    """Resets `target` to a copy of `source`, times and all."""
    def reset():
        bench.remove(target)()
        shutil.copytree(source, target)
    return reset


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true", help="500 files, three runs")
    parser.add_argument("--runs", type=int, help="timed runs of each command (default 5)")
    here = os.path.dirname(os.path.abspath(__file__))
    parser.add_argument("--wadpair", default=os.path.join(here, "..", "build", "default",
                                                          "wadpair"))
    parser.add_argument("--baseline", help="another wadpair to compare with (default: tar alone)")
    parser.add_argument("--work", help="folder for the corpus (default: a temporary one)")
    args = parser.parse_args()
    if not os.path.exists(bench.TIME):
        sys.exit("GNU time is needed: apt-get install time")
    wadpair = os.path.abspath(args.wadpair)
    runs = args.runs or (3 if args.quick else 5)
    work = tempfile.mkdtemp(prefix="wadpair-reextract-", dir=args.work)
    try:
        corpus = os.path.join(work, "corpus")
        generate(corpus, 500 if args.quick else 5000, random.Random(20270103))
        hed, tarball = os.path.join(work, "game.hed"), os.path.join(work, "game.tar")
        subprocess.run([wadpair, "b", hed, corpus], stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, check=True)
        subprocess.run(["tar", "-cf", tarball, "-C", corpus, "."], check=True)
        # The trees each case starts from: as extracted, and with every file edited.
        pristine, edited = os.path.join(work, "pristine"), os.path.join(work, "edited")
        shutil.copytree(corpus, pristine)
        shutil.copytree(corpus, edited)
        edit_all(edited)
        out = os.path.join(work, "out")
        tools = [("wadpair", wadpair)]
        if args.baseline:
            tools.append(("baseline", os.path.abspath(args.baseline)))
        starts = {"first": bench.fresh_folder(out), "again": copy_of(pristine, out),
                  "edited": copy_of(edited, out)}
        print("%-8s %-10s %8s %8s | %-10s %8s %8s | %6s" % (
            "case", "command", "wall s", "cpu s", "peer", "wall s", "cpu s", "ratio"))
        medians = {}
        for case, reset in starts.items():
            peers = [("tar -xf", "tar -xf %s -C %s" % (tarball, out))]
            if args.baseline:
                peers.insert(0, ("baseline e", "%s e %s %s" % (tools[1][1], hed, out)))
            for peer_name, peer_command in peers:
                ours = bench.Case("wadpair e", "%s e %s %s" % (wadpair, hed, out), reset, work)
                peer = bench.Case(peer_name, peer_command, reset, work)
                for one in (ours, peer):
                    one.run(record=False)
                for _ in range(runs):
                    ours.run(record=True)
                    peer.run(record=True)
                wall, peer_wall = statistics.median(ours.walls), statistics.median(peer.walls)
                # Every run of wadpair's counts for its case, whichever peer it ran beside.
                medians.setdefault((case, "wadpair"), []).extend(ours.walls)
                medians[(case, peer_name)] = peer.walls
                print("%-8s %-10s %8.3f %8.3f | %-10s %8.3f %8.3f | %6.2f" % (
                    case, ours.name, wall, statistics.median(ours.cpus), peer.name, peer_wall,
                    statistics.median(peer.cpus), wall / peer_wall if peer_wall > 0 else 0),
                    flush=True)
        median = {key: statistics.median(walls) for key, walls in medians.items()}
        first = median[("first", "wadpair")]
        print("\nagain / first: %.2f, edited / first: %.2f" % (
            median[("again", "wadpair")] / first, median[("edited", "wadpair")] / first))
        if args.baseline:
            for case in starts:
                print("%s / baseline's: %.2f" % (
                    case, median[(case, "wadpair")] / median[(case, "baseline e")]))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
