#!/usr/bin/env python3
"""kel_report.py - reads a folder of kel's output files and prints what a game team wants to see.

Usage: kel_report.py OUTPUT-DIR [--key TEXT] [--top N] [--require NAME]...

The folder holds the files the demo game asks kel for (names below). Name maps written in
binary form (after MarkStartTime with a key) are decoded with --key. With --require, the
report exits with 1 unless the CPU tree has a node of that exact name in some frame.
"""
import argparse
import os
import re
import struct
import sys

FILES = {
    "names": "names.txt", "named_ids": "named_ids.txt", "frame_ids": "frame_ids.txt",
    "value_names": "value_names.txt", "cpu": "cpu.txt", "gc": "gc.txt", "fps": "fps.txt",
    "memory": "memory.txt", "time": "time.txt", "values": "values.txt",
    "hw_header": "hardware_header.txt", "hw": "hardware.txt", "time_state": "time_state.txt",
    "events": "events.txt", "lua_map": "lua_map.txt", "lua_objects": "lua_dump.lo",
    "lua_links": "lua_dump.lk",
}
BINARY_HEADER = b"B\x01"
LUA_NAME = re.compile(r"@.*:-?\d+$")  # "function@source:line"
LUA_KINDS = {101: "tables", 102: "functions", 104: "threads", 105: "userdata"}


def read(folder, which):
    try:
        with open(os.path.join(folder, FILES[which]), "rb") as f:
            return f.read()
    except OSError:
        return None


def text_lines(data):
    return [line.rstrip("\r") for line in data.decode("utf-8", "replace").split("\n") if line.rstrip("\r")]


def read_id_map(data, key):
    """id -> name from a text map ("id,name" lines) or a binary one (header, string records)."""
    names = {}
    if data is None:
        return names, None
    if not data.startswith(BINARY_HEADER):
        for line in text_lines(data):
            ident, _, name = line.partition(",")
            if ident.lstrip("-").isdigit():
                names[int(ident) & 0xFFFFFFFF] = name
        return names, "text"
    pos, key = 2, key.encode() if key else b""
    while pos + 6 <= len(data):
        ident, length = struct.unpack_from("<iH", data, pos)
        raw = data[pos + 6:pos + 6 + length]
        pos += 6 + length
        if key:
            raw = bytes(b ^ key[i % len(key)] for i, b in enumerate(raw))
        names[ident & 0xFFFFFFFF] = raw.decode("utf-8", "replace")
    return names, "binary" + (", decoded with the key" if key else ", scrambled unless --key is given")


def read_blocks(data, min_fields=4):
    """[(frame, [fields...]...)] from a file of "#frame" blocks of comma-separated lines.
    Lines cut short (the last one of a game that died) are left out."""
    blocks = []
    for line in text_lines(data or b""):
        fields = line.split(",")
        if line.startswith("#") and line[1:].lstrip("-").isdigit():
            blocks.append((int(line[1:]), []))
        elif blocks and len(fields) >= min_fields and all(f.lstrip("-").replace(".", "", 1).isdigit() for f in fields):
            blocks[-1][1].append(fields)
    return blocks


def ms(micros):
    return "%.2f ms" % (micros / 1000.0)


def median(values):
    values = sorted(values)
    return values[len(values) // 2] if values else 0


def short_name(name):
    """A managed method without its namespace: "Game:Spin" for "DemoGame.Game:Spin"."""
    head, colon, tail = name.partition(":")
    return head.rsplit(".", 1)[-1] + colon + tail if colon and "@" not in name else name


def show_path(names, limit=4):
    """A > B > C, runs of one name folded ("FindPath x6"), only the last `limit` steps kept."""
    steps = []
    for name in map(short_name, names):
        if steps and steps[-1][0] == name:
            steps[-1][1] += 1
        else:
            steps.append([name, 1])
    text = [n if c == 1 else "%s x%d" % (n, c) for n, c in steps]
    return (".. > " if len(text) > limit else "") + " > ".join(text[-limit:])


class CpuTree:
    """Every frame of the CPU tree file, summed per call path."""

    def __init__(self, blocks, names, named_ids):
        self.frames = [frame for frame, _ in blocks]
        self.paths = {}  # tuple of ids -> [self us, calls, frames seen, Lua KB]
        self.frame_time = {}
        self.kinds = {}  # id -> "method" / "sample" / "lua"
        self.long = False
        self.node_names = set()
        self.gc_frames = []
        for frame, lines in blocks:
            stack, total = [], 0
            for fields in lines:
                depth, ident = int(fields[0]), int(fields[2])
                value, count = int(fields[3]), int(fields[4])
                value2 = int(fields[5]) if len(fields) >= 7 else 0
                self.long |= len(fields) >= 7
                del stack[max(depth - 1, 0):]
                if depth == 0:
                    continue
                stack.append(ident)
                name = names.get(ident, "#%u" % ident)
                self.node_names.add(name)
                kind = ("lua" if LUA_NAME.search(name) else
                        "method" if ":" in name and ident not in named_ids else "sample")
                self.kinds[ident] = kind
                # Lua nodes keep their time in the second counter and memory growth in the first;
                # a method or sample that calls Lua gets time in both.
                micros = value2 if kind == "lua" else value + value2
                entry = self.paths.setdefault(tuple(stack), [0, 0, 0, 0])
                entry[0] += micros
                entry[1] += count
                entry[2] += 1
                entry[3] += value if kind == "lua" else 0
                total += micros
                if name == "GC.Collect":
                    self.gc_frames.append((frame, micros))
            self.frame_time[frame] = total


def section(title):
    print("\n" + title)
    print("-" * len(title))


def report_files(folder):
    section("Files kel wrote in " + folder)
    for which, name in FILES.items():
        path = os.path.join(folder, name)
        if os.path.exists(path):
            print("  %-20s %8d bytes" % (name, os.path.getsize(path)))
        else:
            print("  %-20s  (not written)" % name)


def report_cpu(folder, names, named_ids, top):
    blocks = read_blocks(read(folder, "cpu"), 5)
    tree = CpuTree(blocks, names, named_ids)
    section("CPU tree")
    if not blocks:
        print("  no frames")
        return tree
    frames = tree.frames
    counts = {k: sum(1 for v in tree.kinds.values() if v == k) for k in ("method", "sample", "lua")}
    print("  %d frames (#%d..#%d), %d call paths: %d managed methods, %d samples, %d Lua functions"
          % (len(frames), frames[0], frames[-1], len(tree.paths), counts["method"], counts["sample"], counts["lua"]))
    times = tree.frame_time
    heaviest = max(times, key=times.get)
    print("  recorded time per frame: median %s, min %s, max %s (frame %d)"
          % (ms(median(times.values())), ms(min(times.values())), ms(times[heaviest]), heaviest))
    total = sum(times.values()) or 1
    print("\n  Heaviest call paths by self time, over all frames:")
    print("  %10s %6s %12s  %s" % ("self", "share", "calls/frame", "call path"))
    ranked = sorted(tree.paths.items(), key=lambda item: -item[1][0])
    for path, (micros, calls, seen, _) in ranked[:top]:
        label = show_path([names.get(i, "#%u" % i) for i in path])
        print("  %10s %5.1f%% %12.1f  %s" % (ms(micros), 100.0 * micros / total, calls / len(frames), label))
    by_name = {}
    for path, (micros, calls, _, _) in tree.paths.items():
        entry = by_name.setdefault(path[-1], [0, 0])
        entry[0] += micros
        entry[1] += calls
    print("\n  Heaviest functions by self time, all call paths together:")
    for ident, (micros, calls) in sorted(by_name.items(), key=lambda item: -item[1][0])[:top // 2 or 1]:
        print("  %10s %5.1f%% %12.1f  %s [%s]" % (ms(micros), 100.0 * micros / total, calls / len(frames),
                                               names.get(ident, "#%u" % ident), tree.kinds[ident]))
    if tree.gc_frames:
        print("\n  Garbage collections: " + ", ".join("frame %d (%s)" % (f, ms(t)) for f, t in tree.gc_frames))
    lua_kb = sum(entry[3] for entry in tree.paths.values())
    if counts["lua"]:
        print("  Lua memory growth charged to Lua functions: %d KB" % lua_kb)
    return tree


def report_gc(folder, names):
    blocks = read_blocks(read(folder, "gc"))
    section("GC tree (allocations)")
    nodes = sum(len(lines) for _, lines in blocks)
    if not blocks:
        print("  no frames")
    elif nodes == 0:
        print("  %d frames, no allocations recorded" % len(blocks))
    else:
        paths, stack = {}, []
        for _, lines in blocks:
            for fields in lines:
                depth, ident = int(fields[0]), int(fields[2])
                del stack[max(depth - 1, 0):]
                if depth == 0:
                    continue
                stack.append(ident)
                entry = paths.setdefault(tuple(stack), [0, 0])
                entry[0] += int(fields[3])
                entry[1] += int(fields[4])
        print("  %d frames, %d allocation paths; most bytes:" % (len(blocks), len(paths)))
        for path, (size, count) in sorted(paths.items(), key=lambda item: -item[1][0])[:5]:
            print("  %10d bytes %7d objects  %s" % (size, count, show_path([names.get(i, "#%u" % i) for i in path])))


def report_values(folder, key):
    value_names, form = read_id_map(read(folder, "value_names"), key)
    blocks = read_blocks(read(folder, "values"))
    section("Custom values")
    if not blocks:
        print("  no frames")
        return
    series = {}  # (category, name) -> [(frame, value)]
    for frame, lines in blocks:
        category, item = "?", None
        for fields in lines:
            level, ident, value = int(fields[0]), int(fields[1]) & 0xFFFFFFFF, int(fields[3])
            if level == 1:
                category = value_names.get(ident, "#%u" % ident)
            elif level == 2:
                item = (category, value_names.get(ident, "#%u" % ident))
                series.setdefault(item, []).append((frame, [value]))
            elif level == 3 and item:
                series[item][-1][1].append(value)
    print("  %d frames; names from %s (%s)" % (len(blocks), FILES["value_names"], form or "missing"))
    for (category, name), points in sorted(series.items()):
        values = [v for _, v in points]
        n = len(points)
        if category == "Marker":
            counts = [v[0] for v in values]
            text = "%d in all, up to %d a frame" % (sum(counts), max(counts))
        elif category == "Bool":
            text = "true in %d of them" % sum(1 for v in values if v[0])
        elif category == "Vector":
            last = values[-1][1:] or [0, 0, 0]
            text = "last (%s)" % ", ".join("%.3f" % (c / 1000.0) for c in last)
        else:
            scale = 1000.0 if category == "Float" else 1
            nums = [v[0] / scale for v in values]
            fmt = "%.3f" if category == "Float" else "%d"
            text = ("min " + fmt + ", max " + fmt + ", last " + fmt) % (min(nums), max(nums), nums[-1])
        print("  %-7s %-16s %4d frames  %s" % (category, name, n, text))


def report_figures(folder, key):
    figure_names, _ = read_id_map(read(folder, "frame_ids"), key)
    section("Frame figures")
    fps = [(f, int(l[3])) for f, lines in read_blocks(read(folder, "fps")) for l in lines if l[1] == "100"]
    label = figure_names.get(100, "FPS")
    print("  %s: " % label + (", ".join("#%d %d" % p for p in fps) if fps else "no lines (one every 30 frames)"))
    heap = []
    for frame, lines in read_blocks(read(folder, "memory")):
        fields = {l[1]: int(l[3]) for l in lines}
        if "102" in fields:
            heap.append("#%d %d/%d" % (frame, fields["102"], fields["102"] + fields.get("103", 0)))
    print("  Mono heap used/total KB: " + (", ".join(heap) if heap else "no lines"))
    lines = text_lines(read(folder, "time") or b"")
    seconds, last = 0, None
    for line in lines:
        frame, _, clock = line.partition(",")
        whole, _, rest = clock.partition(".")
        seconds = int(whole) if whole else seconds
        last = (int(frame), seconds * 1000 + int(rest or 0))
    if last:
        print("  elapsed: %d time lines, frame %d at %.3f s" % (len(lines), last[0], last[1] / 1000.0))
    else:
        print("  elapsed: no time lines")


def report_hardware(folder, key):
    categories, form = read_id_map(read(folder, "hw_header"), key)
    section("Hardware monitor")
    if categories:
        shown = [c.split(",")[0] for _, c in sorted(categories.items())]
        print("  header (%s): %d categories: %s" % (form, len(shown), ", ".join(shown)))
    else:
        print("  no header")
    blocks = read_blocks(read(folder, "hw"), 3)
    sets = [float(l[3]) for _, lines in blocks for l in lines if len(l) == 4 and l[:2] == ["2", "7"]]
    if sets:
        print("  %d samples; working set first %.0f KB, last %.0f KB, peak %.0f KB"
              % (len(blocks), sets[0], sets[-1], max(sets)))
    else:
        print("  %d samples without memory figures" % len(blocks))


def report_time_log(folder):
    section("Time log")
    state = read(folder, "time_state")
    if state:
        elapsed, _, rate = state.decode().partition("/")
        print("  last log switch at %.3f s (state file %s)" % (int(elapsed) / float(rate or 1000), state.decode()))
    events = {}
    for line in text_lines(read(folder, "events") or b""):
        ident, _, stamp = line.partition(",")
        events.setdefault(int(ident), []).append(int(stamp))
    if not events:
        print("  no events")
    for ident, stamps in sorted(events.items()):
        print("  event %-3d x%-3d at %s ms" % (ident, len(stamps), ", ".join(str(s) for s in stamps[:8])
                                                + (" .." if len(stamps) > 8 else "")))


def report_lua(folder, key, top):
    lua_names, form = read_id_map(read(folder, "lua_map"), key)
    section("Lua objects")
    objects = read_blocks(read(folder, "lua_objects"))
    if not objects:
        print("  no dump" + (" (map file written, %s)" % form if form else ""))
        return
    frame, lines = objects[-1]
    kinds = ["%s %s" % (l[3], lua_names.get(int(l[1]), LUA_KINDS.get(int(l[1]), l[1]))) for l in lines]
    print("  dump after frame %d: %s" % (frame, ", ".join(kinds)))
    links = read_blocks(read(folder, "lua_links"))
    edges = [(int(l[3]), lua_names.get(int(l[1]), "#" + l[1])) for _, ls in links[-1:] for l in ls if l[0] == "2"]
    if edges:
        print("  most used reference names: " + ", ".join("%s %d" % (n, c) for c, n in sorted(edges, key=lambda e: -e[0])[:top]))


def guarded(report, *args):
    """Runs one section; a file cut short (a game that died mid-frame) spoils that section only."""
    try:
        return report(*args)
    except (ValueError, IndexError, KeyError, struct.error) as error:
        print("  cannot read this part: %s: %s" % (type(error).__name__, error))
        return None


def main():
    parser = argparse.ArgumentParser(description="Report on a folder of kel output files.")
    parser.add_argument("folder")
    parser.add_argument("--key", default=None, help="output key the game passed to MarkStartTime")
    parser.add_argument("--top", type=int, default=12, help="rows per table")
    parser.add_argument("--require", action="append", default=[], help="CPU tree node name that must occur")
    args = parser.parse_args()
    if not os.path.isdir(args.folder):
        sys.exit("kel_report: no folder " + args.folder)

    names, form = read_id_map(read(args.folder, "names"), args.key)
    named_ids = {int(l) for l in text_lines(read(args.folder, "named_ids") or b"") if l.isdigit()}
    print("kel profile report: %s" % args.folder)
    print("name map: %s (%d names)" % (form or "missing", len(names)))
    report_files(args.folder)
    tree = guarded(report_cpu, args.folder, names, named_ids, args.top)
    guarded(report_values, args.folder, args.key)
    guarded(report_figures, args.folder, args.key)
    guarded(report_gc, args.folder, names)
    guarded(report_hardware, args.folder, args.key)
    guarded(report_time_log, args.folder)
    guarded(report_lua, args.folder, args.key, args.top)
    found = tree.node_names if tree else set()
    missing = [name for name in args.require if name not in found]
    if missing:
        print("\nkel_report: the CPU tree has no node named: " + ", ".join(missing))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
