"""The small files of a capture: frame figures, custom values, memory samples, the time log,
Lua object counts, the object map and screenshots."""
import os
import re
import struct

from .blocks import read_figure_blocks

FPS_ID, HEAP_USED_ID, HEAP_UNUSED_ID = 100, 102, 103
WORKING_SET_ID = 7
LUA_KINDS = {101: "table", 102: "function", 104: "thread", 105: "userdata"}
VECTOR_IDS = (100001, 100002, 100003)


def fps(capture, problems=None):
    """[(frame, fps)] from the lines "1,100,0,fps" every 30 frames."""
    path = capture.path("fps")
    if not path:
        return []
    return [(f, l[3]) for f, lines in read_figure_blocks(path, problems) for l in lines
            if len(l) >= 4 and l[1] == FPS_ID]


def heap(capture, problems=None):
    """[(frame, used KB, total KB)] of the managed heap."""
    path = capture.path("memory")
    out = []
    for frame, lines in read_figure_blocks(path, problems) if path else []:
        fields = {l[1]: l[3] for l in lines if len(l) >= 4}
        if HEAP_USED_ID in fields:
            used = fields[HEAP_USED_ID]
            out.append((frame, used, used + fields.get(HEAP_UNUSED_ID, 0)))
    return out


def frame_times(capture, problems=None):
    """[(frame, ms since the first time line)]: "frame,s.r" starts a second, "frame,.r" stays in
    it, and r is the millisecond remainder, not zero-padded ("2,.12" is 12 ms)."""
    path = capture.path("time")
    if not path:
        return []
    out, seconds = [], 0
    with open(path, "rb") as f:
        for lineno, line in enumerate(f, 1):
            m = re.fullmatch(rb"(-?\d+),(\d*)\.(\d+)\r?\n", line)
            if not m:
                if problems is not None and line.strip():
                    problems.append((path, "line %d" % lineno, ("torn line %r" if not line.endswith(b"\n")
                                                                  else "bad time line %r") % line[:40]))
                continue
            if m.group(2):
                seconds = int(m.group(2))
            out.append((int(m.group(1)), seconds * 1000 + int(m.group(3))))
    return out


def custom_values(capture, problems=None):
    """{(category, name): [(frame, value)]}: floats and vector components divided by 1000,
    vectors as (x, y, z)."""
    path = capture.path("values")
    names = capture.maps["value_names"]
    series = {}
    for frame, lines in read_figure_blocks(path, problems) if path else []:
        category, item = "?", None
        for l in lines:
            if len(l) < 4:
                continue
            level, ident, value = l[0], l[1] & 0xFFFFFFFF, l[3]
            if level == 1:
                category = names.get(ident, "#%u" % ident)
            elif level == 2:
                item = (category, names.get(ident, "#%u" % ident))
                scaled = value / 1000.0 if category == "Float" else value
                series.setdefault(item, []).append([frame, scaled])
            elif level == 3 and item and ident in VECTOR_IDS:
                point = series[item][-1]
                if not isinstance(point[1], list):
                    point[1] = []
                point[1].append(value / 1000.0)
    for points in series.values():
        for point in points:
            if isinstance(point[1], list):
                point[1] = tuple(point[1])
    return {k: [tuple(p) for p in v] for k, v in series.items()}


def value_ids(capture, problems=None):
    """Ids that the value file uses, to check against the value-name map."""
    path = capture.path("values")
    return {l[1] & 0xFFFFFFFF for _, lines in (read_figure_blocks(path, problems) if path else []) for l in lines
            if len(l) >= 4 and l[0] in (1, 2)}


def hardware(capture, problems=None):
    """[(frame, working set KB or None)] from the memory sample file."""
    path = capture.path("hw")
    out = []
    for frame, lines in read_figure_blocks(path, problems, min_fields=3) if path else []:
        ws = [l[3] for l in lines if len(l) == 4 and l[0] == 2 and l[1] == WORKING_SET_ID]
        out.append((frame, ws[0] if ws else None))
    return out


def hardware_categories(capture):
    return {i: text.split(",")[0] for i, text in capture.maps["hw_header"].names.items()}


def time_log(capture, problems=None):
    """{event id: [ms]} from the time log files, and the state file's (ms, ticks per second)."""
    events = {}
    for path in capture.paths.get("events", []):
        with open(path, "rb") as f:
            for lineno, line in enumerate(f, 1):
                m = re.fullmatch(rb"(-?\d+),(-?\d+)\r?\n", line)
                if m:
                    events.setdefault(int(m.group(1)), []).append(int(m.group(2)))
                elif problems is not None and line.strip():
                    problems.append((path, "line %d" % lineno, "torn or bad event line %r" % line[:40]))
    state = None
    path = capture.path("time_state")
    if path:
        with open(path, "rb") as f:
            m = re.fullmatch(rb"(-?\d+)/(\d+)", f.read().strip())
        if m:
            state = (int(m.group(1)), int(m.group(2)))
        elif problems is not None:
            problems.append((path, "whole file", "not \"elapsed/ticks\""))
    return events, state


def lua_dumps(capture, problems=None):
    """[{"name", "frame", "kinds": {kind: n}, "links": {name: n}}] per dump (.lo/.lk pair)."""
    names = capture.maps["lua_map"]
    links = {os.path.splitext(p)[0]: p for p in capture.paths.get("lua_links", [])}
    out = []
    for path in capture.paths.get("lua_objects", []):
        base = os.path.splitext(path)[0]
        for frame, lines in read_figure_blocks(path, problems):
            kinds = {names.get(l[1], LUA_KINDS.get(l[1], "#%d" % l[1])): l[3] for l in lines if len(l) >= 4}
            out.append({"name": os.path.basename(base), "frame": frame, "kinds": kinds, "links": {}})
        if base in links and out:
            for frame, lines in read_figure_blocks(links[base], problems):
                out[-1]["links"] = {names.get(l[1], "#%d" % l[1]): l[3] for l in lines if len(l) >= 4 and l[0] == 2}
    return out


def object_map(capture, problems=None):
    """[(frame, [(node identity, class, bytes, objects)])] per object map dump."""
    out = []
    for path in capture.paths.get("object_map", []):
        with open(path, "rb") as f:
            for lineno, line in enumerate(f, 1):
                text = line.rstrip(b"\r\n").decode("utf-8", "replace")
                if text.startswith("#") and text[1:].lstrip("-").isdigit() and line.endswith(b"\n"):
                    out.append((int(text[1:]), []))
                    continue
                parts = text.split(",")
                try:
                    if not line.endswith(b"\n") or len(parts) < 4 or not out:
                        raise ValueError
                    out[-1][1].append((int(parts[0]), ",".join(parts[1:-2]), int(parts[-2]), int(parts[-1])))
                except ValueError:
                    if problems is not None and text:
                        problems.append((path, "line %d" % lineno, "torn or bad object line %r" % text[:60]))
    return out


def jpeg_size(path):
    """(width, height) from a JPEG's frame header, or None."""
    with open(path, "rb") as f:
        data = f.read(65536)
    if data[:2] != b"\xff\xd8":
        return None
    pos = 2
    while pos + 4 <= len(data):
        if data[pos] != 0xFF:
            return None
        marker = data[pos + 1]
        length = struct.unpack_from(">H", data, pos + 2)[0]
        if marker in (0xC0, 0xC1, 0xC2) and pos + 9 <= len(data):
            h, w = struct.unpack_from(">HH", data, pos + 5)
            return w, h
        pos += 2 + length
    return None


def screenshots(capture, problems=None):
    """[{"path", "frame" (trailing number of the name, or None), "size"}]."""
    out = []
    for path in capture.paths.get("screenshots", []):
        m = re.search(r"(\d+)\D*$", os.path.basename(path))
        size = jpeg_size(path)
        if size is None and problems is not None:
            problems.append((path, "whole file", "not a JPEG image"))
        out.append({"path": path, "frame": int(m.group(1)) if m else None, "size": size})
    return out
