#!/usr/bin/env python3
"""expected.py - the reader's own figures for a capture, as the export checks compare them:
per function name [self, total], a recursive function's total counting each weight once.

Usage: expected.py CAPTURE [KEY]  prints JSON for the browser checks."""
import json
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))), "reader"))

from kelcap import figures  # noqa: E402
from kelcap.capture import Capture  # noqa: E402
from kelcap.trees import TreeFile  # noqa: E402


def reader_totals(capture, role, frames=None):
    merged = TreeFile(capture, role, frames).merged()
    totals = merged.functions(key=capture.name)
    return {name: [s, t] for name, (s, t, _) in totals.items() if s or t}


def function_totals(samples, weights, frames):
    """The same figures from a sampled profile, as a flame-graph viewer's sandwich view adds them."""
    out = {}
    for stack, w in zip(samples, weights):
        if not stack:
            continue
        names = [frames[i]["name"] for i in stack]
        out.setdefault(names[-1], [0, 0])[0] += w
        for name in set(names):
            out.setdefault(name, [0, 0])[1] += w
    return {k: v for k, v in out.items() if v[0] or v[1]}


def main():
    capture = Capture(sys.argv[1], sys.argv[2] if len(sys.argv) > 2 else None)
    frames = {b.frame for b, _, _, _ in TreeFile(capture, "cpu").blocks() if b.profile == 0}
    out = {
        "frames": len(frames),
        "lanes": [name for _, name in sorted(figures.custom_values(capture))],
        "cpu": reader_totals(capture, "cpu"),
        "gc": reader_totals(capture, "gc"),
        "screenshots": sum(1 for s in figures.screenshots(capture) if s["size"]),
    }
    json.dump(out, sys.stdout)


if __name__ == "__main__":
    main()
