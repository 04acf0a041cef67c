#!/usr/bin/env python3
"""Times building from a chain of folders far deeper than any path the system takes, on Linux.

    bench/deep_build.py [--depths D,D...] [--runs N] [--wadpair PATH] [--baseline PATH] [--work DIR]

For each depth (500, 1,000 and 2,000 by default) a chain of that many folders with 200-byte
names is made (by descriptors, as no path names the deepest), holding no file but one at the
top; each wadpair (and --baseline, another build, if given) builds an archive of it `--runs`
times (3 by default), interleaved, after one warm-up run. The table gives the median wall
seconds and the peak resident memory (GNU time), and both per level of the chain: a walk that
costs the same at every depth keeps those flat.
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import run as bench  # noqa: E402  the shared timing of the main benchmark

NAME = "d" * 200


def make_chain(root, depth):
    os.makedirs(root)
    with open(os.path.join(root, "top.txt"), "wb") as out:
        out.write(b"top")
    fd = os.open(root, os.O_RDONLY)
    for _ in range(depth):
        os.mkdir(NAME, dir_fd=fd)
        deeper = os.open(NAME, os.O_RDONLY, dir_fd=fd)
        os.close(fd)
        fd = deeper
    os.close(fd)


def remove_chain(root):
    # rm and shutil reach it by paths that grow too long; take it down from the bottom.
    subprocess.run(["rm", "-rf", root], check=False, stderr=subprocess.DEVNULL)
    if os.path.exists(root):
        fd = os.open(root, os.O_RDONLY)
        folders = [fd]
        while True:
            try:
                folders.append(os.open(NAME, os.O_RDONLY, dir_fd=folders[-1]))
            except FileNotFoundError:
                break
        for parent in reversed(folders[:-1]):
            os.rmdir(NAME, dir_fd=parent)
        for opened in folders:
            os.close(opened)
        shutil.rmtree(root)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--depths", default="500,1000,2000")
    parser.add_argument("--runs", type=int, default=3)
    here = os.path.dirname(os.path.abspath(__file__))
    parser.add_argument("--wadpair", default=os.path.join(here, "..", "build", "default",
                                                          "wadpair"))
    parser.add_argument("--baseline", help="another wadpair to compare with")
    parser.add_argument("--work", help="folder for the chains (default: a temporary one)")
    args = parser.parse_args()
    if not os.path.exists(bench.TIME):
        sys.exit("GNU time is needed: apt-get install time")
    tools = [("wadpair", os.path.abspath(args.wadpair))]
    if args.baseline:
        tools.append(("baseline", os.path.abspath(args.baseline)))
    work = tempfile.mkdtemp(prefix="wadpair-deep-build-", dir=args.work)
    try:
        print("%-10s %6s %8s %10s %12s %10s" % ("build", "depth", "wall s", "RSS KiB",
                                                   "us/level", "B/level"))
        for depth in (int(d) for d in args.depths.split(",")):
            tree = os.path.join(work, "tree")
            make_chain(tree, depth)
            hed = os.path.join(work, "deep.hed")
            cases = [bench.Case(name, "%s b %s %s" % (tool, hed, tree),
                                bench.remove(hed, hed[:-4] + ".wad"), work)
                     for name, tool in tools]
            for case in cases:
                case.run(record=False)
            for _ in range(args.runs):
                for case in cases:
                    case.run(record=True)
            for case in cases:
                wall = statistics.median(case.walls)
                rss = max(case.rss)
                print("%-10s %6d %8.3f %10d %12.1f %10.0f" % (
                    case.name, depth, wall, rss, 1e6 * wall / depth, 1024.0 * rss / depth),
                    flush=True)
            remove_chain(tree)
    finally:
        remove_chain(os.path.join(work, "tree"))
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
