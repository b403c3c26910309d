"""Streaming readers of "#frame" block files: call-tree node lines and figure lines.

A tree block is the pre-order of one profile's touched nodes, each line "depth,identity,id,
value,count" or with ",value2,count2" as well; the tree is rebuilt from the depths alone. Call
paths are numbered in a PathTable shared by every block, so a frame's tree is a list of path
numbers and the merged totals are arrays indexed by them: only one frame is held at a time."""


class Problem(Exception):
    pass


class PathTable:
    """Call paths as numbers: path n is (parent path, id); each profile has its own root."""

    def __init__(self):
        self.parent = []
        self.ident = []
        self.depth = []
        self._index = {}

    def root(self, profile):
        return self.child(-1 - profile, 0, 0)

    def child(self, parent, ident, depth):
        key = (parent, ident)
        n = self._index.get(key)
        if n is None:
            n = self._index[key] = len(self.ident)
            self.parent.append(parent)
            self.ident.append(ident)
            self.depth.append(depth)
        return n

    def __len__(self):
        return len(self.ident)

    def stack(self, path):
        """Ids from the first level under the root down to path."""
        out = []
        while path >= 0 and self.depth[path] > 0:
            out.append(self.ident[path])
            path = self.parent[path]
        out.reverse()
        return out


class TreeBlock:
    """One profile's tree in one frame: parallel lists, in file (pre-)order."""
    __slots__ = ("frame", "profile", "paths", "depths", "identities", "values", "counts", "values2", "counts2", "long")

    def __init__(self, frame, profile):
        self.frame, self.profile = frame, profile
        self.paths, self.depths, self.identities = [], [], []
        self.values, self.counts, self.values2, self.counts2 = [], [], [], []
        self.long = False

    def __len__(self):
        return len(self.paths)


def _frame_number(line):
    text = line[1:].rstrip(b"\r\n")
    try:
        return int(text)
    except ValueError:
        return None


def read_tree_blocks(path, table, problems=None, wanted=None):
    """Yields TreeBlock per "#frame" block of a tree file. Blocks that repeat the previous
    frame number are the next profile (the other threads). A line that does not parse (a torn
    last line) is skipped and noted in problems as (path, where, what). wanted: (first, last)
    frame range, or None."""
    block, stack, lineno = None, [], 0
    last_frame, profile = None, 0
    lo, hi = wanted if wanted else (None, None)
    skip = False
    with open(path, "rb") as f:
        for line in f:
            lineno += 1
            if line[:1] == b"#":
                if block is not None and not skip:
                    yield block
                frame = _frame_number(line)
                if frame is None or not line.endswith(b"\n"):
                    if problems is not None:
                        problems.append((path, "line %d" % lineno, "torn or bad frame line %r" % line[:40]))
                    block, skip = None, True
                    continue
                profile = profile + 1 if frame == last_frame else 0
                last_frame = frame
                skip = (lo is not None and frame < lo) or (hi is not None and frame > hi)
                block = TreeBlock(frame, profile)
                stack = [table.root(profile)]
                continue
            if skip:
                continue
            fields = line.split(b",")
            n = len(fields)
            try:
                if not line.endswith(b"\n") or (n != 5 and n != 7) or block is None:
                    raise ValueError
                depth = int(fields[0])
                ident = int(fields[2])
                if depth < 0 or depth > len(stack):
                    raise ValueError
            except ValueError:
                if problems is not None:
                    what = "torn line" if not line.endswith(b"\n") else "bad node line"
                    problems.append((path, "line %d" % lineno, "%s %r" % (what, line[:60])))
                continue
            if depth == 0:
                p = stack[0]
                del stack[1:]
            else:
                del stack[depth:]
                p = table.child(stack[-1], ident, depth)
                stack.append(p)
            block.paths.append(p)
            block.depths.append(depth)
            block.identities.append(int(fields[1]))
            block.values.append(int(fields[3]))
            block.counts.append(int(fields[4]))
            if n == 7:
                block.long = True
                block.values2.append(int(fields[5]))
                block.counts2.append(int(fields[6]))
            else:
                block.values2.append(0)
                block.counts2.append(0)
    if block is not None and not skip:
        yield block


def read_figure_blocks(path, problems=None, min_fields=3):
    """[(frame, [[int or float fields]...])] of a figure file (FPS, memory, values, hardware,
    Lua counts); these files are small next to the trees, so they are read whole."""
    blocks = []
    try:
        f = open(path, "rb")
    except OSError:
        return blocks
    with f:
        for lineno, line in enumerate(f, 1):
            torn = not line.endswith(b"\n")
            text = line.rstrip(b"\r\n")
            if not text:
                continue
            if text[:1] == b"#":
                frame = _frame_number(text)
                if frame is not None and not torn:
                    blocks.append((frame, []))
                    continue
            else:
                try:
                    fields = [float(x) if b"." in x else int(x) for x in text.split(b",")]
                    if not torn and blocks and len(fields) >= min_fields:
                        blocks[-1][1].append(fields)
                        continue
                except ValueError:
                    pass
            if problems is not None:
                problems.append((path, "line %d" % lineno, ("torn line %r" if torn else "bad line %r") % text[:60]))
    return blocks
