#!/usr/bin/env python3
"""The speed table in one run: every job below with pzip and, where there is
one, a peer doing the same work, each command run several times with the
runs of all commands interleaved (a shared machine's load falls on all of
them alike); medians of wall and CPU time, the largest peak memory, and the
ratios the rows are judged by.

    python3 bench/speed_table.py [--runs N] [--build DIR] [--skip NAME ...]

Rows (--skip takes their names):
  tree      the tree of tree_bench.py (233 MB of real files): all threads
            against one at levels 1, 6 and 9; -6 against -0 on all threads
  largetree the same tree with four shared objects of 4 to 16 MB from
            /usr/lib added at its end: levels 6 and 9, all threads
            against one (the large files shared out to the free workers)
  small     200,000 files of 1 to 4 KB: -0 and -6 on all threads, -6 on
            one; 7z -tzip -mx=5 beside them
  onefile   the 100 MB file of make_big_file.sh at -1 on all threads, and
            at -6 on one and on all (the split's CPU); pigz -1 beside it
  gigabyte  1 GiB of real files laid end to end, at -1 on all threads;
            pigz -1 beside it
  zlib      one thread, levels 1, 6 and 9, against zlib's library: the
            Google Benchmark program deflate_bench on the corpus of
            make_corpus.sh (digests of our output too)
  grow      -g: one 1 MiB file added to an archive of 12,757 entries,
            against minizip -a on a copy of the same archive

Peers missing from the machine (7z, pigz, minizip) are installed from the
package archive. The inputs are made on the first run and kept, uncommitted:
bench/tree/, bench/big/, bench/corpus/ and bench/speed_inputs/ (which may be
shared by several checkouts, so that nothing is written there once they
exist: the archives made, and the copy of the archive that -g grows, go to
speed_table_work/ in the build folder). pzip's runs
include the fsync of the finished archive; pigz writes its output with -c to
a file and is followed by a sync of it, so that both end on disk.
"""
import argparse
import os
import random
import shutil
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
INPUTS = os.path.join(HERE, "speed_inputs")
sys.path.insert(0, HERE)
import tree_bench  # noqa: E402  (its tree and its maker)

PEER_PACKAGES = {"7z": "p7zip-full", "pigz": "pigz", "minizip": "minizip"}


def ensure_peers(names):
    missing = [PEER_PACKAGES[n] for n in names if not shutil.which(n)]
    if missing:
        subprocess.run(["apt-get", "update", "-qq"], check=False)
        subprocess.run(["apt-get", "install", "-y", "-qq"] + missing, check=True,
                       env=dict(os.environ, DEBIAN_FRONTEND="noninteractive"))


def run_once(command, cwd, before=None):
    """Wall seconds, CPU seconds and peak resident MB of one run; before
    (a shell line) runs first, untimed."""
    if before:
        subprocess.run(before, shell=True, cwd=cwd, check=True)
    start = time.monotonic()
    child = subprocess.Popen(command, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                             shell=isinstance(command, str))
    _, status, usage = os.wait4(child.pid, 0)
    wall = time.monotonic() - start
    errors = child.stderr.read().decode(errors="replace")
    code = os.waitstatus_to_exitcode(status)
    if code != 0:
        sys.exit("%s failed (%d): %s" % (command, code, errors))
    return wall, usage.ru_utime + usage.ru_stime, usage.ru_maxrss / 1024.0


class Job:
    def __init__(self, row, label, command, cwd, before=None):
        self.row, self.label, self.command, self.cwd, self.before = row, label, command, cwd, before
        self.runs = []

    def wall(self):
        return statistics.median(r[0] for r in self.runs)

    def cpu(self):
        return statistics.median(r[1] for r in self.runs)

    def peak(self):
        return max(r[2] for r in self.runs)


# ---- Inputs ---------------------------------------------------------------

def make_small_files():
    root = os.path.join(INPUTS, "small")
    if os.path.exists(os.path.join(INPUTS, "small.done")):
        return root
    shutil.rmtree(root, ignore_errors=True)
    rng = random.Random(7)
    words = [b"alpha", b"beta", b"gamma", b"delta", b"file", b"data", b"line", b"value", b"the", b"of"]
    for i in range(200000):
        folder = os.path.join(root, "d%03d" % (i // 1000))
        if i % 1000 == 0:
            os.makedirs(folder, exist_ok=True)
        size = rng.randint(1024, 4096)
        out = bytearray()
        while len(out) < size:
            out += rng.choice(words) + (b" " if rng.random() < 0.9 else b"\n")
            if rng.random() < 0.05:
                out += str(rng.randint(0, 99999)).encode()
        with open(os.path.join(folder, "f%06d.txt" % i), "wb") as f:
            f.write(out[:size])
    open(os.path.join(INPUTS, "small.done"), "w").close()
    return root


def make_large_tree():
    """The tree (hard links to its files) with four shared objects of 4 to
    16 MB added at its end, where their compression would be the run's
    tail."""
    root = os.path.join(INPUTS, "largetree")
    if os.path.exists(os.path.join(INPUTS, "largetree.done")):
        return root
    tree_bench.make_tree()
    shutil.rmtree(root, ignore_errors=True)
    for folder, folders, files in os.walk(os.path.join(tree_bench.TREE, "usr")):
        target = os.path.join(root, os.path.relpath(folder, tree_bench.TREE))
        os.makedirs(target, exist_ok=True)
        for name in files:
            try:
                os.link(os.path.join(folder, name), os.path.join(target, name))
            except OSError:
                shutil.copyfile(os.path.join(folder, name), os.path.join(target, name))
    large = []
    for folder, folders, files in os.walk("/usr/lib"):
        folders.sort()
        for name in sorted(files):
            path = os.path.join(folder, name)
            if ".so" in name and not os.path.islink(path) and os.path.isfile(path) and \
                    (4 << 20) <= os.path.getsize(path) <= (16 << 20) and os.access(path, os.R_OK):
                large.append(path)
    extra = os.path.join(root, "usr", "zz-large")
    os.makedirs(extra, exist_ok=True)
    for path in large[:4]:
        shutil.copyfile(path, os.path.join(extra, os.path.basename(path)))
    open(os.path.join(INPUTS, "largetree.done"), "w").close()
    return root


def make_big_file():
    path = os.path.join(HERE, "big", "big.bin")
    if not os.path.exists(path):
        subprocess.run(["sh", os.path.join(HERE, "make_big_file.sh")], check=True)
    return path


def make_gigabyte():
    """1 GiB of real files: the tree's files end to end, as often as it
    takes."""
    path = os.path.join(INPUTS, "gigabyte.bin")
    if os.path.exists(path) and os.path.getsize(path) == 1 << 30:
        return path
    tree_bench.make_tree()
    names = []
    for folder, folders, files in os.walk(os.path.join(tree_bench.TREE, "usr")):
        folders.sort()
        names += [os.path.join(folder, n) for n in sorted(files)]
    left = 1 << 30
    with open(path + ".part", "wb") as out:
        while left > 0:
            for name in names:
                with open(name, "rb") as f:
                    data = f.read(left)
                out.write(data)
                left -= len(data)
                if left == 0:
                    break
    os.rename(path + ".part", path)
    return path


def make_grow_inputs():
    """An archive of 12,757 small entries (the added file makes 12,758) and
    a 1 MiB file of half random, half text bytes."""
    folder = os.path.join(INPUTS, "grow")
    base = os.path.join(folder, "base.zip")
    if os.path.exists(base):
        return folder
    os.makedirs(folder, exist_ok=True)
    rng = random.Random(3)
    tree = os.path.join(folder, "t")
    for i in range(12757):
        sub = os.path.join(tree, "d%02d" % (i // 500))
        os.makedirs(sub, exist_ok=True)
        with open(os.path.join(sub, "f%05d.txt" % i), "w") as f:
            f.write(("entry %d\n" % i) * rng.randint(1, 20))
    with open(os.path.join(folder, "added.bin"), "wb") as f:
        f.write(rng.randbytes(1 << 19) + b"text line of the grown entry\n" * 18080)
    return folder


# ---- The table --------------------------------------------------------------

def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    parser.add_argument("--skip", nargs="*", default=[])
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    pzip = os.path.join(build, "pzip")
    if not os.path.exists(pzip):
        sys.exit("build pzip first (%s missing)" % pzip)
    rows = [r for r in ("tree", "largetree", "small", "onefile", "gigabyte", "zlib", "grow") if r not in args.skip]
    ensure_peers([p for p, row in (("7z", "small"), ("pigz", "onefile"), ("pigz", "gigabyte"), ("minizip", "grow"))
                  if row in rows])
    os.makedirs(INPUTS, exist_ok=True)
    out = os.path.join(build, "speed_table_work")
    os.makedirs(out, exist_ok=True)
    cores = len(os.sched_getaffinity(0))

    def archive(name):
        return os.path.join(out, name)

    def pz(level, threads, zip_name, *names, extra=()):
        return [pzip, "-q", "-%d" % level, "--threads", str(threads)] + list(extra) + [archive(zip_name)] + list(names)

    def pigz(level, source, name):
        target = archive(name)
        return "pigz -%d -p %d -c '%s' > '%s' && sync '%s'" % (level, cores, source, target, target)

    def fresh(name):
        return "rm -f '%s'" % archive(name)

    jobs = []
    if "tree" in rows:
        tree_bench.make_tree()
        for level in (0, 1, 6, 9):
            for threads in ((1, 0) if level else (0,)):
                name = "tree-%d-%d.zip" % (level, threads)
                jobs.append(Job("tree", (level, threads), pz(level, threads, name, "-r", "usr"), tree_bench.TREE,
                                fresh(name)))
    if "largetree" in rows:
        large = make_large_tree()
        for level in (6, 9):
            for threads in (1, 0):
                name = "large-%d-%d.zip" % (level, threads)
                jobs.append(Job("largetree", (level, threads), pz(level, threads, name, "-r", "usr"), large,
                                fresh(name)))
    if "small" in rows:
        small = make_small_files()
        for level, threads in ((0, 0), (6, 0), (6, 1)):
            name = "small-%d-%d.zip" % (level, threads)
            jobs.append(Job("small", (level, threads), pz(level, threads, name, "-r", "small"), INPUTS, fresh(name)))
        jobs.append(Job("small", "7z", ["7z", "a", "-tzip", "-mx=5", "-mmt=on", "-bd", archive("small-7z.zip"),
                                        "small"], INPUTS, fresh("small-7z.zip")))
    if "onefile" in rows:
        big = make_big_file()
        for level, threads in ((1, 0), (6, 1), (6, 0)):
            name = "one-%d-%d.zip" % (level, threads)
            jobs.append(Job("onefile", (level, threads), pz(level, threads, name, "-j", big), INPUTS, fresh(name)))
        jobs.append(Job("onefile", "pigz", pigz(1, big, "one.gz"), INPUTS))
    if "gigabyte" in rows:
        giga = make_gigabyte()
        jobs.append(Job("gigabyte", (1, 0), pz(1, 0, "giga.zip", "-j", giga), INPUTS, fresh("giga.zip")))
        jobs.append(Job("gigabyte", "pigz", pigz(1, giga, "giga.gz"), INPUTS))
    if "grow" in rows:
        folder = make_grow_inputs()
        base = os.path.join(folder, "base.zip")
        if not os.path.exists(base):
            subprocess.run([pzip, "-q", "-r", "-D", base + ".part", "t"], cwd=folder, check=True)
            os.rename(base + ".part", base)
        # Both grow a copy of their own in the work folder, made afresh
        # before every run.
        grow = os.path.join(out, "grow")
        os.makedirs(grow, exist_ok=True)
        for name in ("base.zip", "added.bin"):
            shutil.copyfile(os.path.join(folder, name), os.path.join(grow, name))
        for label, command in (("pzip", "%s -q -g grown.zip added.bin" % pzip),
                               ("minizip", "minizip -a grown.zip added.bin")):
            jobs.append(Job("grow", label, command, grow, "cp base.zip grown.zip"))

    for run in range(args.runs):
        for job in jobs:
            job.runs.append(run_once(job.command, job.cwd, job.before))

    def find(row, label):
        return next(j for j in jobs if j.row == row and j.label == label)

    print("%-9s %-22s %9s %9s %9s" % ("row", "command", "wall s", "CPU s", "peak MB"))
    for job in jobs:
        label = job.label if isinstance(job.label, str) else "pzip -%d, %s" % (
            job.label[0], "1 thread" if job.label[1] == 1 else "all threads")
        print("%-9s %-22s %9.3f %9.3f %9.1f" % (job.row, label, job.wall(), job.cpu(), job.peak()))
    print()
    print("medians of %d runs on %d cores; goals in brackets" % (args.runs, cores))
    if "tree" in rows:
        for level in (1, 6, 9):
            print("tree: level %d, all threads over one: %.1fx [12x]" %
                  (level, find("tree", (level, 1)).wall() / find("tree", (level, 0)).wall()))
        print("tree: -6 / -0, all threads: %.2fx [at most 1.1x]" %
              (find("tree", (6, 0)).wall() / find("tree", (0, 0)).wall()))
        print("tree: peak memory on all threads: %.1f MB [under 128]" %
              max(j.peak() for j in jobs if j.row == "tree" and j.label[0] != 0 and j.label[1] == 0))
    if "largetree" in rows:
        for level in (6, 9):
            print("tree with four large files: level %d, all threads over one: %.1fx" %
                  (level, find("largetree", (level, 1)).wall() / find("largetree", (level, 0)).wall()))
        print("tree with four large files: peak memory on all threads: %.1f MB [under 128]" %
              max(j.peak() for j in jobs if j.row == "largetree" and j.label[1] == 0))
    if "small" in rows:
        s0, s6, s61 = find("small", (0, 0)), find("small", (6, 0)), find("small", (6, 1))
        print("small files: -0 %.3f s, -6 %.3f s on all threads [-0 faster]" % (s0.wall(), s6.wall()))
        print("small files: -6 all threads over one: %.1fx [11x]" % (s61.wall() / s6.wall()))
        print("small files: 7z -mx=5 %.3f s; peak memory %.1f MB [under 128]" %
              (find("small", "7z").wall(), max(s0.peak(), s6.peak())))
    if "onefile" in rows:
        print("100 MB file, -1 all threads %.3f s, pigz -1 -p%d %.3f s [pzip faster]" %
              (find("onefile", (1, 0)).wall(), cores, find("onefile", "pigz").wall()))
        print("100 MB file, -6: CPU of all threads over one: %+.0f%% [within 10%%]" %
              (100 * (find("onefile", (6, 0)).cpu() / find("onefile", (6, 1)).cpu() - 1)))
    if "gigabyte" in rows:
        g = find("gigabyte", (1, 0))
        print("1 GiB, -1 all threads %.3f s, pigz -1 %.3f s [pzip faster]; peak %.1f MB [under 160]" %
              (g.wall(), find("gigabyte", "pigz").wall(), g.peak()))
    if "grow" in rows:
        print("-g one 1 MiB file into 12,757 entries: pzip %.4f s, minizip -a %.4f s [no slower]"
              " (each with a copy of the archive before it, untimed)" %
              (find("grow", "pzip").wall(), find("grow", "minizip").wall()))
    if "zlib" in rows:
        print()
        print("one thread against zlib [level 1 1.8x, 6 2.0x, 9 3.0x, sizes unchanged]:")
        env = dict(os.environ, PZIP_BENCH_DIGEST="1")
        subprocess.run(["sh", os.path.join(HERE, "run.sh"), "--benchmark_repetitions=%d" % args.runs],
                       env=env, check=True, stdout=open(os.path.join(out, "zlib.txt"), "w"))
        with open(os.path.join(out, "zlib.txt")) as report:
            lines = report.read().splitlines()
        start = next(i for i, line in enumerate(lines) if line.startswith("level") and "ours" in line)
        digests = [line for line in lines if "digest" in line]
        for line in lines[start:start + 4] + digests[-3:]:
            print("  " + line)
    shutil.rmtree(out, ignore_errors=True)


if __name__ == "__main__":
    main()
