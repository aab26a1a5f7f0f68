#!/usr/bin/env python3
"""Whole-tree runs on every core: pzip at levels 1, 6 and 9 with 1, 2, 4, 8
and all threads, beside 7z (-tzip -mx=5, all threads) and Python's zipfile
(level 6), on a tree of real files. Each command runs several times,
interleaved with the others; the table gives the median wall time, the
median CPU time (user and system), the largest peak resident memory and the
archive's size, and checks that every thread count gives the same archive.

    python3 bench/tree_bench.py [--runs N] [--build DIR]

The tree (233 MB of files of 1 KB to 8 MB from /usr/include, /usr/share and
/usr/lib, some 12,000 of them; kept in bench/tree/, not committed) is made on
the first run.
"""
import argparse
import hashlib
import os
import shutil
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
TREE = os.path.join(HERE, "tree")
TREE_BYTES = 233 * 1000 * 1000
SMALLEST_FILE = 1024
LARGEST_FILE = 8 << 20


def make_tree():
    """Copies real files, in sorted order of their paths, until the tree
    holds TREE_BYTES."""
    if os.path.exists(os.path.join(TREE, "done")):
        return
    shutil.rmtree(TREE, ignore_errors=True)
    total = 0
    count = 0
    for top in ("/usr/include", "/usr/share", "/usr/lib"):
        for folder, folders, files in os.walk(top):
            folders.sort()
            for name in sorted(files):
                path = os.path.join(folder, name)
                if os.path.islink(path) or not os.path.isfile(path):
                    continue
                size = os.path.getsize(path)
                if size < SMALLEST_FILE or size > LARGEST_FILE or not os.access(path, os.R_OK):
                    continue
                target = os.path.join(TREE, path.lstrip("/"))
                os.makedirs(os.path.dirname(target), exist_ok=True)
                try:
                    shutil.copyfile(path, target)
                except OSError:
                    continue
                total += size
                count += 1
                if total >= TREE_BYTES:
                    break
            if total >= TREE_BYTES:
                break
        if total >= TREE_BYTES:
            break
    with open(os.path.join(TREE, "done"), "w") as mark:
        mark.write("%d files, %d bytes\n" % (count, total))


def measure(command, archive):
    """Wall seconds, CPU seconds, peak resident MB and archive bytes of one
    run of command in the tree."""
    if os.path.exists(archive):
        os.remove(archive)
    start = time.monotonic()
    child = subprocess.Popen(command, cwd=TREE, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(child.pid, 0)
    wall = time.monotonic() - start
    child.returncode = os.waitstatus_to_exitcode(status)
    errors = child.stderr.read().decode(errors="replace")
    if child.returncode != 0:
        sys.exit("%s failed (%d): %s" % (" ".join(command), child.returncode, errors))
    return wall, usage.ru_utime + usage.ru_stime, usage.ru_maxrss / 1024.0, os.path.getsize(archive)


def digest(path):
    # In pieces: a large parent would pass its peak memory on to the
    # children it starts, as far as their usage reports go.
    hashed = hashlib.sha256()
    with open(path, "rb") as data:
        for piece in iter(lambda: data.read(1 << 20), b""):
            hashed.update(piece)
    return hashed.hexdigest()


PYTHON_ZIP = r"""
import os, sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED, compresslevel=6) as z:
    for folder, folders, files in os.walk("usr"):
        folders.sort()
        for name in sorted(files):
            z.write(os.path.join(folder, name))
"""


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    args = parser.parse_args()
    pzip = os.path.join(os.path.abspath(args.build), "pzip")
    if not os.path.exists(pzip):
        sys.exit("build pzip first (%s missing)" % pzip)
    make_tree()
    with open(os.path.join(TREE, "done")) as mark:
        print("tree:", mark.read().strip())
    processors = len(os.sched_getaffinity(0))
    out = os.path.join(HERE, "tree_bench_out")
    os.makedirs(out, exist_ok=True)

    jobs = []  # (label, level, threads, command, archive)
    for level in (1, 6, 9):
        for threads in (1, 2, 4, 8, 0):
            archive = os.path.join(out, "pzip-%d-%d.zip" % (level, threads))
            shown = "all (%d)" % processors if threads == 0 else str(threads)
            jobs.append(("pzip", level, shown,
                         [pzip, "-q", "-r", "-%d" % level, "--threads", str(threads), archive, "usr"], archive))
    if shutil.which("7z"):
        archive = os.path.join(out, "7z.zip")
        jobs.append(("7z -tzip -mx=5", 5, "all (%d)" % processors,
                     ["7z", "a", "-tzip", "-mx=5", "-mmt=on", "-bd", archive, "usr"], archive))
    archive = os.path.join(out, "python.zip")
    jobs.append(("python zipfile", 6, "1", [sys.executable, "-c", PYTHON_ZIP, archive], archive))

    results = {id(job): [] for job in jobs}
    digests = {}
    for run in range(args.runs):
        for job in jobs:
            results[id(job)].append(measure(job[3], job[4]))
            if job[0] == "pzip":
                digests.setdefault(job[1], set()).add(digest(job[4]))

    print("%-16s %5s %9s %9s %9s %8s %13s %9s" %
          ("tool", "level", "threads", "wall s", "CPU s", "peak MB", "archive bytes", "vs 1 thr"))
    wall = {}
    for job in jobs:
        rows = results[id(job)]
        median_wall = statistics.median(r[0] for r in rows)
        median_cpu = statistics.median(r[1] for r in rows)
        peak = max(r[2] for r in rows)
        size = rows[-1][3]
        wall[(job[0], job[1], job[2])] = median_wall
        base = wall.get((job[0], job[1], "1"))
        speedup = "%8.2fx" % (base / median_wall) if job[0] == "pzip" and base else ""
        print("%-16s %5d %9s %9.3f %9.3f %8.1f %13d %9s" %
              (job[0], job[1], job[2], median_wall, median_cpu, peak, size, speedup))
        if job[0] == "pzip":
            wall[("peak",)] = max(wall.get(("peak",), 0), peak)

    every = "all (%d)" % processors
    one, many = wall[("pzip", 6, "1")], wall[("pzip", 6, every)]
    print()
    print("same archive for every thread count: %s" %
          ", ".join("level %d %s" % (level, "yes" if len(found) == 1 else "NO") for level, found in sorted(digests.items())))
    print("level 6, all threads / 1 thread: %.3f (at most 1/9 = 0.111)" % (many / one))
    if ("7z -tzip -mx=5", 5, every) in wall:
        print("level 6, all threads / 7z: %.3f (below 0.25)" % (many / wall[("7z -tzip -mx=5", 5, every)]))
    print("largest peak of pzip: %.1f MB (below 128)" % wall[("peak",)])
    shutil.rmtree(out, ignore_errors=True)


if __name__ == "__main__":
    main()
