#!/usr/bin/env python3
"""run_reader_bench.py - how fast kelcap streams a large capture, and that its memory stays flat.

Usage: run_reader_bench.py BUILD-DIR [ROUNDS]

The capture is a game's shape: 1,000 frames of a 14,000-node CPU tree (12 levels deep, 2,000
distinct names reused across call paths; in each frame some subtrees sit idle and are not written,
so the frames differ in shape and hold about 10,000 node lines each), written in kel's node-line
format. Interleaved rounds time, side by side on one core:
  baseline  split every line into its fields (the floor for any reader of this format);
  read      kelcap's streaming read: tree rebuilt from depths, totals merged per call path;
  folded / pprof / speedscope  the exports, on the first 200 frames.
Goal: the streaming read at >= 0.5 million node lines per second (median of the rounds). Memory:
the peak of a folded export over 1,000 frames stays within 1.5x that over 100 frames.
"""
import os
import random
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "reader"))

from kelcap.capture import Capture  # noqa: E402
from kelcap.exports import export  # noqa: E402
from kelcap.trees import TreeFile  # noqa: E402

FRAMES, NODES, NAMES, DEPTH = 1000, 14000, 2000, 12  # about 10,000 of the nodes written a frame
PART = 200  # frames the exports are timed on
GOAL = 500000


def make_tree(rng):
    """Pre-order (depth, identity, id) of a tree with NODES nodes under the root."""
    nodes, stack = [(0, 0x10000000, 0)], [0]
    ids = [0x20000000 + 16 * i for i in range(NAMES)]
    while len(nodes) <= NODES:
        depth = len(stack)
        if depth < DEPTH and rng.random() < 0.55:
            stack.append(len(nodes))
        elif depth > 1:
            stack.pop()
            continue
        d = len(stack) - 1 if depth < DEPTH else depth - 1
        nodes.append((max(d, 1), 0x10000000 + 64 * len(nodes), rng.choice(ids)))
    return nodes, ids


def write_capture(folder):
    cpu = os.path.join(folder, "cpu.txt")
    if os.path.exists(os.path.join(folder, "lines.txt")):
        return
    os.makedirs(folder, exist_ok=True)
    rng = random.Random(7)
    nodes, ids = make_tree(rng)
    with open(os.path.join(folder, "names.txt"), "wb") as f:
        f.write(b"0,[Root]\r\n" + b"".join(b"%d,Game.System%d:Update\r\n" % (i, n) for n, i in enumerate(ids)))
    total = 0
    with open(cpu + ".part", "wb") as f:
        for frame in range(1, FRAMES + 1):
            out, idle_below = [b"#%d\r\n" % frame], None
            for depth, ident, name in nodes[:NODES + 1]:
                if idle_below is not None and depth > idle_below:
                    continue  # under an idle node: not touched this frame
                idle_below = depth if depth >= 3 and rng.random() < 0.06 else None
                if idle_below is None:
                    out.append(b"%d,%d,%d,%d,%d\r\n" % (depth, ident, name, rng.randrange(0, 400), rng.randrange(1, 4)))
            total += len(out) - 1
            if frame == PART:
                part_total = total
            f.write(b"".join(out))
    os.replace(cpu + ".part", cpu)
    with open(os.path.join(folder, "lines.txt"), "w") as f:
        f.write("%d %d\n" % (total, part_total))


def baseline(path):
    n = 0
    with open(path, "rb") as f:
        for line in f:
            if line[:1] != b"#":
                line.split(b",")
                n += 1
    return n


def read(capture):
    merged = TreeFile(capture, "cpu").merged()
    return len(merged.seen)


def peak_kb(folder, frames, out):
    code = ("import sys, resource; sys.path.insert(0, %r)\n"
            "from kelcap.capture import Capture\nfrom kelcap.exports import export\n"
            "export(Capture(%r), 'folded', %r, (1, %d))\n"
            "print(resource.getrusage(resource.RUSAGE_SELF).ru_maxrss)") % (os.path.join(ROOT, "reader"), folder, out, frames)
    return int(subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True).stdout)


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build/linux"
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    folder = os.path.join(build, "reader-bench", "capture")
    write_capture(folder)
    capture = Capture(folder)
    with open(os.path.join(folder, "lines.txt")) as f:
        lines, part_lines = map(int, f.read().split())
    cpu = os.path.join(folder, "cpu.txt")
    out = os.path.join(build, "reader-bench", "out")
    part = PART
    cases = [("baseline", lines, lambda: baseline(cpu)), ("read", lines, lambda: read(capture))]
    for fmt in ("folded", "pprof", "speedscope"):
        cases.append((fmt, part_lines, lambda fmt=fmt: export(capture, fmt, out + "." + fmt, (1, part))))
    rates = {name: [] for name, _, _ in cases}
    print("capture: %d frames, %d node lines (%.0f a frame, %.0f MB)" % (FRAMES, lines, lines / FRAMES,
                                                                     os.path.getsize(cpu) / 1e6))
    for r in range(rounds):
        for name, n, run in cases:
            start = time.process_time()
            run()
            rates[name].append(n / (time.process_time() - start))
        print("round %d: " % (r + 1) + ", ".join("%s %.2f M/s" % (k, v[-1] / 1e6) for k, v in rates.items()))
    med = {k: statistics.median(v) for k, v in rates.items()}
    print("\nmedian node lines per second (CPU time, one core):")
    for name, _, _ in cases:
        print("  %-10s %6.2f M/s  (%.2fx the baseline's time)" % (name, med[name] / 1e6, med["baseline"] / med[name]))
    small, large = peak_kb(folder, 100, out + ".m"), peak_kb(folder, 1000, out + ".m")
    print("peak memory of a folded export: %d KB over 100 frames, %d KB over 1,000 frames (%.2fx)"
          % (small, large, large / small))
    met = med["read"] >= GOAL and large <= 1.5 * small
    print("goal streaming read >= %.1f M node lines/s with flat memory: %.2f M/s, memory %.2fx: %s"
          % (GOAL / 1e6, med["read"] / 1e6, large / small, "met" if met else "NOT met"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
