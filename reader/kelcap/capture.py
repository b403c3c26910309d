"""A capture folder: finds kel's files by the names the wrapper gives them, reads the id maps and
says what each tree's counters mean."""
import glob
import os
import re

from . import idmap

# Role -> file names (globs) in the folder, as the managed wrappers name them. Maps of earlier
# captures of the same process are copied in beside as names_1.txt and so on.
FILES = {
    "names": ("names*.txt",), "named_ids": ("named_ids*.txt",), "frame_ids": ("frame_ids.txt",),
    "value_names": ("value_names*.txt",), "cpu": ("cpu.txt",), "gc": ("gc.txt",), "fps": ("fps.txt",),
    "memory": ("memory.txt",), "time": ("time.txt",), "values": ("values.txt",), "graphics": ("graphics.txt",),
    "hw_header": ("hardware_header.txt",), "hw": ("hardware.txt",), "time_state": ("time_state.txt",),
    "events": ("events*.txt",), "lua_map": ("lua_map*.txt",), "lua_objects": ("*.lo",), "lua_links": ("*.lk",),
    "call_tree": ("call_tree*.txt", "calltree_*.txt"), "object_map": ("object_map*.txt", "objectmap_*.txt"),
    "sample_names": ("sample_names.txt",), "screenshots": ("*.jpg",),
}
# Dumps that hold everything since the start: the last file is the one to read.
CUMULATIVE = ("call_tree",)
MAPS = ("names", "frame_ids", "value_names", "hw_header", "lua_map")
LUA_NAME = re.compile(r"@(.*):(-?\d+)$")  # "function@source:line"


class CaptureError(Exception):
    """A one-line reason the capture cannot be read (no folder, wrong key)."""


def _natural(path):
    return [int(t) if t.isdigit() else t for t in re.split(r"(\d+)", os.path.basename(path))]


class Capture:
    def __init__(self, folder, key=None, files=None, strict=True):
        """files: role -> [paths] given on the command line; they replace the folder's. With
        strict off, a map that does not decode is noted in map_problems instead of raising."""
        if folder and not os.path.isdir(folder):
            raise CaptureError("no capture folder %s" % folder)
        self.folder = folder or "."
        self.key = key
        self.paths = {}
        for role, patterns in FILES.items():
            found = sorted({p for pattern in patterns for p in glob.glob(os.path.join(self.folder, pattern))},
                           key=_natural) if folder else []
            if role == "names":
                found = [p for p in found if not os.path.basename(p).startswith("named_ids")]
            if found:
                self.paths[role] = found
        for role, given in (files or {}).items():
            self.paths[role] = list(given)
        self.maps = {}
        self.map_problems = []
        self.undecoded = set()  # map roles whose records did not decode
        for role in MAPS:
            m = idmap.IdMap()
            for path in self.paths.get(role, []):
                try:
                    m.add_file(path, key)
                except idmap.UndecodedMap as error:
                    if strict:
                        raise CaptureError("%s: %s" % (path, error))
                    self.map_problems.append((path, "records", str(error)))
                    self.undecoded.add(role)
                except OSError as error:
                    raise CaptureError("%s: %s" % (path, error.strerror))
            self.maps[role] = m
            self.map_problems.extend(m.problems)
        self.names = self.maps["names"]
        self.named_ids = set()
        for path in self.paths.get("named_ids", []):
            with open(path, "rb") as f:
                self.named_ids.update(int(l) for l in f.read().split(b"\r\n") if l.strip().isdigit())
        self._lua = {}
        self._sample_names()

    def _sample_names(self):
        """Samples pushed by index are named by the index's decimal text; the wrapper's list of
        "index,name" lines gives their real names."""
        path = self.path("sample_names")
        if not path:
            return
        with open(path, "rb") as f:
            pairs = dict(line.split(",", 1) for line in f.read().decode("utf-8", "replace").splitlines()
                         if "," in line and line.split(",", 1)[0].isdigit())
        for ident, name in self.names.names.items():
            if name in pairs:
                self.names.names[ident] = pairs[name]

    def path(self, role):
        found = self.paths.get(role)
        if not found:
            return None
        return found[-1] if role in CUMULATIVE else found[0]

    def name(self, ident):
        name = self.names.names.get(ident)
        return name if name is not None else "#%u" % ident

    def is_lua(self, ident):
        """Lua functions are named "name@source:line"."""
        lua = self._lua.get(ident)
        if lua is None:
            lua = self._lua[ident] = bool(LUA_NAME.search(self.names.names.get(ident, "")))
        return lua

    def kind(self, ident):
        if self.is_lua(ident):
            return "lua"
        return "method" if ":" in self.name(ident) and ident not in self.named_ids else "sample"


def lua_location(name):
    """(file, line) of a Lua function's display name, or None."""
    m = LUA_NAME.search(name)
    if not m or m.group(1) == "unknown":
        return None
    return m.group(1), int(m.group(2))


def cpu_self_times(capture, table, block):
    """Self microseconds and Lua kilobytes per line of a CPU tree block. Plain lines hold self
    time and calls; in the Lua tree form a Lua node keeps its time in the second value and its
    memory growth in the first, while a method or sample that calls Lua has time in both."""
    if not block.long:
        return block.values, None
    micros, kb = [], []
    ident, v1, v2, is_lua = table.ident, block.values, block.values2, capture.is_lua
    for i, p in enumerate(block.paths):
        if is_lua(ident[p]):
            micros.append(v2[i])
            kb.append(v1[i])
        else:
            micros.append(v1[i] + v2[i])
            kb.append(0)
    return micros, kb
