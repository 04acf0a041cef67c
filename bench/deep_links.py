#!/usr/bin/env python3
"""Times extraction through links that go far down a folder and back up, both ways of resolving.

    bench/deep_links.py [--wadpair PATH] [--depth N] [--links N] [--entries N]

The output folder holds one folder --depth levels deep (818 by default, the most whose way down
and back up fits in a link) and two links, L and M, that each go all the way down it and back
up to the output folder. Entry i is L\\L\\...\\L\\f<i> (M for odd i), meeting --links links, so
that no entry shares a folder with the one before. The table is extracted once with the kernel
resolving the paths, and once with the tool's own walk, which strace hands every path to by
answering openat2 with ENOSYS (its seccomp filter stops the tool at that call alone). Prints the
wall time of each run, which is expected to grow with depth x links, not with its square.
"""

import argparse
import os
import shutil
import struct
import subprocess
import tempfile
import time


def header(names):
    table = b""
    for index, name in enumerate(names):
        field = b"\\" + name.encode() + b"\0"
        field += b"\0" * (-len(field) % 4)
        table += struct.pack("<II", index, 1) + field
    return table + b"\xff\xff\xff\xff"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--wadpair", default=os.path.join(os.path.dirname(__file__), "..",
                                                          "build", "default", "wadpair"))
    parser.add_argument("--depth", type=int, default=818)
    parser.add_argument("--links", type=int, default=40)
    parser.add_argument("--entries", type=int, default=4)
    args = parser.parse_args()
    wadpair = os.path.abspath(args.wadpair)
    work = tempfile.mkdtemp(prefix="wadpair-deep-")
    try:
        names = [("L" if index % 2 == 0 else "M") + "\\" + "\\".join(
            ["L" if index % 2 == 0 else "M"] * (args.links - 1)) + "\\f%d" % index
            for index in range(args.entries)]
        with open(os.path.join(work, "game.hed"), "wb") as out:
            out.write(header(names))
        with open(os.path.join(work, "game.wad"), "wb") as out:
            out.write(b"x" * 2048 * args.entries)
        target = "/".join(["d"] * args.depth + [".."] * args.depth)
        for mode, tracer in (("kernel", []),
                             ("walk", ["strace", "-f", "--seccomp-bpf", "-o", "/dev/null",
                                       "-e", "trace=openat2", "-e",
                                       "inject=openat2:error=ENOSYS"])):
            out = os.path.join(work, "out")
            shutil.rmtree(out, ignore_errors=True)
            os.makedirs(os.path.join(out, *(["d"] * args.depth)))
            os.symlink(target, os.path.join(out, "L"))
            os.symlink(target, os.path.join(out, "M"))
            start = time.monotonic()
            run = subprocess.run(tracer + [wadpair, "e", "game.hed", "out"], cwd=work,
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            seconds = time.monotonic() - start
            made = sum(os.path.isfile(os.path.join(out, "f%d" % i)) for i in range(args.entries))
            print("%-6s depth %d, %d links per path, %d entries: %.3f s, status %d, %d files"
                  % (mode, args.depth, args.links, args.entries, seconds, run.returncode, made))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
