"""Streaming readers of "#frame" block files: call-tree node lines and figure lines.

A tree block is the pre-order of one profile's touched nodes, each line "depth,identity,id,
value,count" or with ",value2,count2" as well; the tree is rebuilt from the depths alone. Call
paths are numbered in a PathTable shared by every block, so a frame's tree is a list of path
numbers and the merged totals are arrays indexed by them: only one frame is held at a time."""


class PathTable:
    """Call paths as numbers: path n is (parent path, id); each profile has its own root."""

    def __init__(self):
        self.parent = []
        self.ident = []
        self.depth = []
        self._index = {}
        # Node identity (as written) -> path: a node keeps its identity and its place for
        # life, so a frame whose nodes were all seen before needs no walk of the depths. The
        # id and depth text of each path check that nothing moved.
        self.by_identity = {}
        self.id_text = {}
        self.depth_text = {}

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
    __slots__ = ("frame", "profile", "paths", "depths", "_identities", "values", "counts", "values2", "counts2",
                 "long")

    def __init__(self, frame, profile):
        self.frame, self.profile = frame, profile
        self.paths, self.depths, self._identities = [], [], []
        self.values, self.counts, self.values2, self.counts2 = [], [], [], []
        self.long = False

    @property
    def identities(self):
        """Node identities (read as numbers only when asked: few views need them)."""
        if self._identities and isinstance(self._identities[0], bytes):
            self._identities = list(map(int, self._identities))
        return self._identities

    def __len__(self):
        return len(self.paths)


def _frame_number(line):
    text = line[1:].rstrip(b"\r\n")
    try:
        return int(text)
    except ValueError:
        return None


CHUNK = 1 << 22


def _pieces(path):
    """(first line number, bytes) per block of the file, read in large chunks: node lines hold
    no "#", so a block is what lies between two line starts with "#". The "#" itself is cut
    off, except before the first block, where the file's own start shows whether it had one."""
    lineno, buf = 1, b""
    with open(path, "rb") as f:
        while True:
            data = f.read(CHUNK)
            if not data:
                break
            parts = (buf + data).split(b"\n#")
            buf = parts.pop()
            for part in parts:
                yield lineno, part + b"\n"
                lineno += part.count(b"\n") + 1
    if buf:
        yield lineno, buf


def _fast_block(body, sep, block, stack, table):
    """The node lines of one block at once; False when any line does not parse (the slow path
    then finds it)."""
    if not body:
        return True
    nlines = body.count(b"\n")
    fields = body.replace(sep, b",").split(b",")
    if fields[-1] != b"" or not body.endswith(b"\n"):
        return False
    fields.pop()
    if len(fields) == 5 * nlines:
        k = 5
    elif len(fields) == 7 * nlines:
        k = 7
    else:
        return False
    identities, ids, depths = fields[1::k], fields[2::k], fields[0::k]
    try:
        paths = list(map(table.by_identity.get, identities))
        if (None in paths or list(map(table.id_text.__getitem__, paths)) != ids
                or list(map(table.depth_text.__getitem__, paths)) != depths):
            paths = _walk(list(map(int, depths)), identities, ids, stack, table)
            if paths is None:
                return False
        block.values, block.counts = list(map(int, fields[3::k])), list(map(int, fields[4::k]))
        if k == 7:
            block.long = True
            block.values2, block.counts2 = list(map(int, fields[5::k])), list(map(int, fields[6::k]))
        else:
            zeros = [0] * nlines
            block.values2, block.counts2 = zeros, zeros
    except ValueError:
        return False
    block.paths, block._identities = paths, identities
    block.depths = list(map(table.depth.__getitem__, paths))
    return True


def _walk(depths, identities, ids, stack, table):
    """Paths from the depths; None when a depth jumps."""
    paths = []
    append = paths.append
    index, child, known = table._index, table.child, table.by_identity
    root = stack[0]
    for d, node, text in zip(depths, identities, ids):
        if d == 0:
            del stack[1:]
            p = root
        else:
            if d > len(stack) or d < 0:
                return None
            del stack[d:]
            i = int(text)
            p = index.get((stack[-1], i))
            if p is None:
                p = child(stack[-1], i, d)
            stack.append(p)
        known[node] = p
        table.id_text[p] = text
        table.depth_text[p] = b"%d" % d
        append(p)
    return paths


def _slow_block(lines, lineno, block, stack, table, path, problems):
    """Line by line, skipping (and noting) each line that does not parse."""
    for n, line in enumerate(lines, lineno):
        fields = line.split(b",")
        count = len(fields)
        try:
            if not line.endswith(b"\n") or (count != 5 and count != 7):
                raise ValueError
            values = [int(x) for x in fields]
            depth = values[0]
            if depth < 0 or depth > len(stack):
                raise ValueError
        except ValueError:
            if problems is not None:
                what = "torn line" if not line.endswith(b"\n") else "bad node line"
                problems.append((path, "line %d" % n, "%s %r" % (what, line.rstrip(b"\r\n")[:60])))
            continue
        if depth == 0:
            p = stack[0]
            del stack[1:]
        else:
            del stack[depth:]
            p = table.child(stack[-1], values[2], depth)
            stack.append(p)
        block.paths.append(p)
        block.depths.append(depth)
        block._identities.append(values[1])
        block.values.append(values[3])
        block.counts.append(values[4])
        if count == 7:
            block.long = True
        block.values2.append(values[5] if count == 7 else 0)
        block.counts2.append(values[6] if count == 7 else 0)


def read_tree_blocks(path, table, problems=None, wanted=None):
    """Yields TreeBlock per "#frame" block of a tree file. Blocks that repeat the previous
    frame number are the next profile (the other threads). A line that does not parse (a torn
    last line) is skipped and noted in problems as (path, where, what). wanted: (first, last)
    frame range, or None; frames only grow, so reading stops past the last."""
    lo, hi = wanted if wanted else (None, None)
    last_frame, profile = None, 0
    for lineno, piece in _pieces(path):
        if lineno == 1:
            if not piece.startswith(b"#"):
                if problems is not None and piece.strip():
                    problems.append((path, "line 1", "node lines before the first frame line"))
                continue
            piece = piece[1:]
        head, nl, body = piece.partition(b"\n")
        frame = _frame_number(b"#" + head)
        if frame is None or not nl:
            if problems is not None:
                problems.append((path, "line %d" % lineno, "torn or bad frame line %r" % head[:40]))
            continue
        profile = profile + 1 if frame == last_frame else 0
        last_frame = frame
        if hi is not None and frame > hi:
            break
        if lo is not None and frame < lo:
            continue
        block = TreeBlock(frame, profile)
        stack = [table.root(profile)]
        sep = b"\r\n" if head.endswith(b"\r") else b"\n"
        if not _fast_block(body, sep, block, stack, table):
            block = TreeBlock(frame, profile)
            stack = [table.root(profile)]
            _slow_block(body.splitlines(keepends=True), lineno + 1, block, stack, table, path, problems)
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
