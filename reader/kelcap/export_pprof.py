"""pprof's profile: a gzip-compressed protocol buffer, encoded here field by field. Sample types
cpu/microseconds and calls/count for the CPU tree, alloc_space/alloc_objects for the GC tree
and inuse_space/inuse_objects for the allocation tree; every CPU and GC sample carries a numeric
"frame" label. Samples stream out as frames are read; functions and strings follow them (a
message's fields may come in any order)."""
import gzip
import os

from .capture import lua_location
from .trees import TreeFile

SAMPLE_TYPES = (("cpu", "microseconds"), ("calls", "count"), ("alloc_space", "bytes"),
                ("alloc_objects", "count"), ("inuse_space", "bytes"), ("inuse_objects", "count"))


def _varint(n):
    n &= 0xFFFFFFFFFFFFFFFF
    out = bytearray()
    while n > 0x7F:
        out.append((n & 0x7F) | 0x80)
        n >>= 7
    out.append(n)
    return bytes(out)


_SMALL = [_varint(n) for n in range(1 << 14)]  # most counters and lengths are small


def varint(n):
    return _SMALL[n] if 0 <= n < 16384 else _varint(n)


def key(field, wire):
    return varint(field << 3 | wire)


def field_varint(field, n):
    return key(field, 0) + varint(n)


def field_bytes(field, data):
    return key(field, 2) + varint(len(data)) + data


def packed(field, numbers):
    return field_bytes(field, b"".join(varint(n) for n in numbers))


class Strings:
    def __init__(self):
        self.index = {"": 0}
        self.list = [""]

    def __call__(self, text):
        n = self.index.get(text)
        if n is None:
            n = self.index[text] = len(self.list)
            self.list.append(text)
        return n


class Functions:
    """One function and one location per name; ids start at 1."""

    def __init__(self, strings):
        self.strings, self.index, self.names = strings, {}, []

    def __call__(self, name):
        n = self.index.get(name)
        if n is None:
            self.strings(name)
            n = self.index[name] = len(self.names) + 1
            self.names.append(name)
        return n

    def encode(self):
        out = []
        for n, name in enumerate(self.names, 1):
            where = lua_location(name)
            fn = field_varint(1, n) + field_varint(2, self.strings(name)) + field_varint(3, self.strings(name))
            if where:
                fn += field_varint(4, self.strings(where[0])) + field_varint(5, where[1])
            out.append(field_bytes(5, fn))
            line = field_varint(1, n) + (field_varint(2, where[1]) if where else b"")
            out.append(field_bytes(4, field_varint(1, n) + field_bytes(4, line)))
        return b"".join(out)


def write(capture, path, frames_wanted=None):
    strings = Strings()
    functions = Functions(strings)
    frame_key = strings("frame")
    for kind, unit in SAMPLE_TYPES:
        strings(kind), strings(unit)
    stacks = {}

    def locations(table, p):
        """The sample's encoded location ids (leaf first), cached per call path."""
        s = stacks.get((table, p))  # the table itself: an id() could be reused by a later table
        if s is None:
            s = stacks[(table, p)] = packed(1, [functions(capture.name(i)) for i in reversed(table.stack(p))])
        return s

    tmp = path + ".part"
    with gzip.open(tmp, "wb", compresslevel=6) as out:
        for kind, unit in SAMPLE_TYPES:
            out.write(field_bytes(1, field_varint(1, strings(kind)) + field_varint(2, strings(unit))))
        for role in ("cpu", "gc", "call_tree"):
            tree = TreeFile(capture, role, frames_wanted if role != "call_tree" else None)
            if not tree.exists():
                continue
            # Values: the pair in its slot of the six, zeros elsewhere (one byte each).
            before = b"\x00" * {"cpu": 0, "gc": 2, "call_tree": 4}[role]
            after = b"\x00" * (4 - len(before))
            for block, weights, calls, _ in tree.blocks():
                label = b"" if role == "call_tree" else field_bytes(3, field_varint(1, frame_key) + field_varint(3, block.frame))
                chunk = []
                for p, d, w, c in zip(block.paths, block.depths, weights, calls):
                    if d and (w > 0 or c > 0):
                        values = before + varint(w) + varint(c) + after
                        body = locations(tree.table, p) + b"\x12" + varint(len(values)) + values + label
                        chunk.append(b"\x12" + varint(len(body)) + body)
                out.write(b"".join(chunk))
        out.write(functions.encode())
        out.write(field_bytes(11, field_varint(1, strings("cpu")) + field_varint(2, strings("microseconds"))))
        out.write(field_varint(12, 1))
        out.write(field_varint(14, strings("cpu")))
        out.write(b"".join(field_bytes(6, s.encode("utf-8")) for s in strings.list))
    os.replace(tmp, path)
    return functions
