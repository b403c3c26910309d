"""Trace event JSON: each frame at its real time from the time file, its CPU tree as nested
complete events, counters for custom values, FPS, heap and working set, instants for markers
and time-log events, screenshots as snapshots. Times are microseconds."""
import base64
import json
import os

from . import figures
from .trees import TreeFile, inclusive

PID = 1
TID_FRAMES, TID_CPU, TID_EVENTS = 1, 2, 3


class EventWriter:
    def __init__(self, out):
        self.out, self.first = out, True

    def add(self, event):
        self.out.write(("" if self.first else ",\n") + json.dumps(event, ensure_ascii=False, separators=(",", ":")))
        self.first = False


def thread_names(w):
    w.add({"ph": "M", "pid": PID, "name": "process_name", "args": {"name": "kel capture"}})
    for tid, name in ((TID_FRAMES, "frames"), (TID_CPU, "main thread"), (TID_EVENTS, "time log")):
        w.add({"ph": "M", "pid": PID, "tid": tid, "name": "thread_name", "args": {"name": name}})
        w.add({"ph": "M", "pid": PID, "tid": tid, "name": "thread_sort_index", "args": {"sort_index": tid}})


def write_tree(w, capture, table, block, micros, calls, start):
    """The frame's nodes as complete events from start: children one after another at the
    start of their parent, the parent's own time after them. Nodes without time are left out,
    so no event has length 0. Returns the frame's recorded time."""
    total, par = inclusive(block, micros)
    cursor = {}
    for i, p in enumerate(block.paths):
        if block.depths[i] == 0:
            cursor[i] = start
            continue
        if total[i] <= 0:
            continue
        ts = cursor[par[i]]
        cursor[par[i]] = ts + total[i]
        cursor[i] = ts
        name = capture.name(table.ident[p])
        # No args: viewers fold them into the event's name.
        w.add({"ph": "X", "pid": PID, "tid": TID_CPU, "name": name, "cat": capture.kind(table.ident[p]),
               "ts": ts, "dur": total[i]})
    return sum(micros)


def write(capture, path, frames_wanted=None):
    real = dict(figures.frame_times(capture))
    tmp = path + ".part"
    placed = {}  # frame -> (start, end) in the trace
    with open(tmp, "w", encoding="utf-8") as out:
        out.write('{"displayTimeUnit":"ms","otherData":{"exporter":"kelcap"},"traceEvents":[\n')
        w = EventWriter(out)
        thread_names(w)
        cpu = TreeFile(capture, "cpu", frames_wanted)
        end, last_real = 0, None
        for block, micros, calls, _ in cpu.blocks():
            if block.profile:
                continue
            recorded = sum(micros)
            frame_end = real.get(block.frame)
            # A frame starts where the previous one ended in real time, but never before the
            # previous frame's events end, so that the tracks nest.
            start = end
            if frame_end is not None:
                real_start = last_real if last_real is not None else frame_end * 1000 - recorded
                start = max(end, real_start, 0)
                last_real = frame_end * 1000
            length = max(recorded, (last_real - start) if frame_end is not None else 0, 1)
            w.add({"ph": "X", "pid": PID, "tid": TID_FRAMES, "name": "frame %d" % block.frame, "cat": "frame",
                   "ts": start, "dur": length})
            write_tree(w, capture, cpu.table, block, micros, calls, start)
            placed[block.frame] = (start, start + length)
            end = start + length
        at = frame_clock(placed, real)
        write_counters(w, capture, at, frames_wanted)
        write_time_log(w, capture)
        write_screenshots(w, capture, at)
        out.write("\n]}\n")
    os.replace(tmp, path)
    return placed


def frame_clock(placed, real):
    """frame -> the trace time of its end, from the CPU frames or else the time file."""
    def at(frame):
        if frame in placed:
            return placed[frame][1]
        if frame in real:
            return real[frame] * 1000
        return None
    return at


def in_range(frame, wanted):
    lo, hi = wanted or (None, None)
    return (lo is None or frame >= lo) and (hi is None or frame <= hi)


def counter(w, name, ts, args):
    w.add({"ph": "C", "pid": PID, "name": name, "ts": ts, "args": args})


def write_counters(w, capture, at, wanted):
    for (category, name), points in sorted(capture_values(capture).items()):
        for frame, value in points:
            ts = at(frame)
            if ts is None or not in_range(frame, wanted):
                continue
            if category == "Marker":
                # a counter of the frame's count, and an instant at the frame
                w.add({"ph": "i", "s": "p", "pid": PID, "tid": TID_FRAMES, "name": name, "cat": "marker",
                       "ts": ts, "args": {"count": value, "frame": frame}})
                counter(w, name, ts, {"count": value})
            elif category == "Vector":
                counter(w, name, ts, dict(zip("xyz", value)) if isinstance(value, tuple) else {"x": value})
            else:
                counter(w, name, ts, {"value": value})
    for frame, fps in figures.fps(capture):
        if at(frame) is not None and in_range(frame, wanted):
            counter(w, "FPS", at(frame), {"fps": fps})
    for frame, used, total in figures.heap(capture):
        if at(frame) is not None and in_range(frame, wanted):
            counter(w, "Mono heap (KB)", at(frame), {"used": used, "total": total})
    for frame, ws in figures.hardware(capture):
        if ws is not None and at(frame) is not None and in_range(frame, wanted):
            counter(w, "working set (KB)", at(frame), {"working set": ws})


def capture_values(capture):
    return figures.custom_values(capture)


def write_time_log(w, capture):
    """Time-log events at their own clock's milliseconds: that clock starts near the process
    start, as the time file's does, but the two are not tied to each other."""
    events, _ = figures.time_log(capture)
    for ident, stamps in sorted(events.items()):
        for ms in stamps:
            w.add({"ph": "i", "s": "g", "pid": PID, "tid": TID_EVENTS, "name": "event %d" % ident, "cat": "time log",
                   "ts": ms * 1000, "args": {"id": ident, "ms": ms}})


def write_screenshots(w, capture, at):
    for n, shot in enumerate(figures.screenshots(capture)):
        if shot["size"] is None:
            continue
        ts = at(shot["frame"]) if shot["frame"] is not None else None
        with open(shot["path"], "rb") as f:
            data = base64.b64encode(f.read()).decode("ascii")
        w.add({"ph": "O", "pid": PID, "tid": TID_FRAMES, "id": "0x%x" % (n + 1), "name": "Screenshot",
               "cat": "disabled-by-default-devtools.screenshot", "ts": ts if ts is not None else 0,
               "args": {"snapshot": data}})
