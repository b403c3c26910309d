"""speedscope's JSON file: sampled profiles "frame by frame" (one root per frame), "all frames",
"Lua memory (bytes)", "GC allocations (bytes)" and "allocation tree (bytes alive)". Samples
stream to the file as the frames are read; their weights wait in a temporary file."""
import json
import os
import shutil
import tempfile

from . import __version__
from .capture import lua_location
from .trees import Merged, TreeFile


class Frames:
    """speedscope's shared frame list: one entry per name, Lua functions with file and line."""

    def __init__(self, capture):
        self.capture = capture
        self.index = {}
        self.list = []
        self._stacks = {}

    def of_name(self, name):
        n = self.index.get(name)
        if n is None:
            n = self.index[name] = len(self.list)
            entry = {"name": name}
            where = lua_location(name)
            if where:
                entry["file"], entry["line"] = where
            self.list.append(entry)
        return n

    def stack(self, table, path):
        """Frame indices of a call path as JSON text ("3,7,9"), cached per (table, path)."""
        key = (table, path)  # the table itself: an id() could be reused by a later table
        s = self._stacks.get(key)
        if s is None:
            s = self._stacks[key] = ",".join(str(self.of_name(self.capture.name(i))) for i in table.stack(path))
        return s


class SampledWriter:
    """Writes one sampled profile: samples into the file, weights to a side file."""

    def __init__(self, out, name, unit):
        self.out, self.total, self.first = out, 0, True
        self.weights = tempfile.TemporaryFile("w+", encoding="ascii")
        out.write('{"type":"sampled","name":%s,"unit":"%s","startValue":0,"samples":[' % (json.dumps(name), unit))

    def add(self, stack, weight):
        """stack: frame indices as JSON text."""
        if weight > 0:
            self.add_many(["[" + stack + "]"], [weight])

    def add_many(self, stacks, weights):
        if not stacks:
            return
        lead = "" if self.first else ","
        self.first = False
        self.out.write(lead + ",".join(stacks))
        self.weights.write(lead + ",".join(map(str, weights)))
        self.total += sum(weights)

    def close(self):
        self.out.write('],"weights":[')
        self.weights.seek(0)
        shutil.copyfileobj(self.weights, self.out)
        self.weights.close()
        self.out.write('],"endValue":%d}' % self.total)


def write_merged(out, frames, name, unit, merged, weights, scale=1):
    w = SampledWriter(out, name, unit)
    for p in merged.paths():
        w.add(frames.stack(merged.table, p), weights[p] * scale)
    w.close()


def write(capture, path, frames_wanted=None):
    frames = Frames(capture)
    tmp = path + ".part"
    with open(tmp, "w", encoding="utf-8") as out:
        out.write('{"$schema":"https://www.speedscope.app/file-format-schema.json","exporter":"kelcap %s",'
                  '"name":%s,"activeProfileIndex":0,"profiles":[' % (__version__, json.dumps(
                      os.path.basename(os.path.abspath(capture.folder)))))
        written = 0
        cpu = TreeFile(capture, "cpu", frames_wanted)
        if cpu.exists():
            merged = Merged(cpu.table)
            w = SampledWriter(out, "frame by frame", "microseconds")
            for block, micros, calls, kb in cpu.blocks():
                merged.add(block.paths, micros, calls, kb)
                root = "[%d," % frames.of_name("frame %d" % block.frame)
                stack = frames.stack
                picked = [(p, m) for p, d, m in zip(block.paths, block.depths, micros) if d and m > 0]
                w.add_many([root + stack(cpu.table, p) + "]" for p, _ in picked], [m for _, m in picked])
            w.close()
            out.write(",")
            write_merged(out, frames, "all frames", "microseconds", merged, merged.weight)
            written = 2
            if any(merged.extra):
                out.write(",")
                write_merged(out, frames, "Lua memory (bytes)", "bytes", merged, merged.extra, 1024)
                written += 1
        for role, name in (("gc", "GC allocations (bytes)"), ("call_tree", "allocation tree (bytes alive)")):
            tree = TreeFile(capture, role, frames_wanted if role == "gc" else None)
            if not tree.exists():
                continue
            merged = tree.merged()
            if not merged.paths():
                continue
            if written:
                out.write(",")
            write_merged(out, frames, name, "bytes", merged, merged.weight)
            written += 1
        out.write('],"shared":{"frames":')
        json.dump(frames.list, out, ensure_ascii=False, separators=(",", ":"))
        out.write("}}\n")
    os.replace(tmp, path)
    return frames
