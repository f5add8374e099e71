#!/usr/bin/env python3
"""The script machine beside Lua 5.4, each program run whole as a user runs it.

    bench/scriptvm/vs_lua.py [--build BUILD_DIR] [--runs N] [WORK ...]

For every workload in bench/scriptvm/work (NAME.kes in the script language
and NAME.lua doing the same work) it runs `kesscript --run NAME.kes` and
`lua5.4 NAME.lua` in turn, N times each (3 by default), alternating so that
both see the same machine, and prints the best wall time of each (process
start and compile included), the processor time of that run, and the ratio
of the best times. The aim is a ratio of at most 2 on each workload.

"start" is an empty program: what a run costs before any work.

The machine's load is printed before and after; on a busy machine the
processor times say more than the wall times.
"""
import argparse
import os
import resource
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
WORK = os.path.join(HERE, "work")
AIM = 2.0


def timed(argv):
    """Wall and processor seconds of one run of argv; raises when it fails."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.perf_counter()
    done = subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    wall = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    if done.returncode != 0:
        raise RuntimeError("%s failed (%d): %s" % (" ".join(argv), done.returncode,
                                                   done.stderr.decode(errors="replace")))
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return wall, cpu


def load():
    return " ".join(open("/proc/loadavg").read().split()[:3])


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("work", nargs="*")
    args = parser.parse_args()

    kesscript = os.path.join(args.build, "kesscript")
    lua = shutil.which("lua5.4")
    if not os.access(kesscript, os.X_OK):
        sys.exit("no %s: build kesscript first" % kesscript)
    if not lua:
        sys.exit("no lua5.4 (apt-get install lua5.4)")
    names = args.work or sorted(f[:-4] for f in os.listdir(WORK) if f.endswith(".kes"))

    print("load before: %s" % load())
    print("%-10s %10s %10s %10s %10s %7s" % ("work", "ours ms", "lua ms", "ours cpu", "lua cpu",
                                             "ratio"))
    over = []
    for name in names:
        ours = [kesscript, "--run", os.path.join(WORK, name + ".kes")]
        theirs = [lua, os.path.join(WORK, name + ".lua")]
        best = {"ours": None, "lua": None}
        for _ in range(args.runs):
            for side, argv in (("ours", ours), ("lua", theirs)):
                got = timed(argv)
                if best[side] is None or got[0] < best[side][0]:
                    best[side] = got
        ratio = best["ours"][0] / best["lua"][0]
        mark = "" if name == "start" or ratio <= AIM else "  over %.0fx" % AIM
        if mark:
            over.append(name)
        print("%-10s %10.1f %10.1f %10.1f %10.1f %7.2f%s" %
              (name, best["ours"][0] * 1e3, best["lua"][0] * 1e3, best["ours"][1] * 1e3,
               best["lua"][1] * 1e3, ratio, mark))
    print("load after: %s" % load())
    if over:
        print("over the aim: %s" % ", ".join(over))


if __name__ == "__main__":
    main()
