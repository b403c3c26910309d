"""The capture's call trees as every view wants them: frame by frame, merged over frames, and
per function, with one frame's tree in memory at a time."""
from .blocks import PathTable, read_tree_blocks
from .capture import cpu_self_times

# What one tree's first counters mean: (weight name, unit, count name).
CPU = ("cpu", "microseconds", "calls")
GC = ("alloc_space", "bytes", "alloc_objects")
ALLOC = ("inuse_space", "bytes", "inuse_objects")


class Merged:
    """Totals per call path over the frames read: self weight, calls, extra; and the paths seen."""

    def __init__(self, table):
        self.table = table
        self.weight, self.calls, self.extra = [], [], []
        self.seen = set()

    def _grow(self):
        n = len(self.table) - len(self.weight)
        if n > 0:
            self.weight.extend([0] * n)
            self.calls.extend([0] * n)
            self.extra.extend([0] * n)

    def add(self, paths, weights, calls, extra=None):
        self._grow()
        w, c = self.weight, self.calls
        self.seen.update(paths)
        for p, x, n in zip(paths, weights, calls):
            w[p] += x
            c[p] += n
        if extra:
            e = self.extra
            for p, x in zip(paths, extra):
                e[p] += x

    def paths(self):
        """Path numbers that were seen, below the roots, in the order they were first met."""
        depth = self.table.depth
        return [p for p in sorted(self.seen) if depth[p] > 0]

    def functions(self, key=None):
        """id (or key(id), e.g. the name) -> [self, total, calls]; a recursive function's total
        counts each weight once."""
        out = {}
        table = self.table
        for p in self.paths():
            w = self.weight[p]
            stack = table.stack(p)
            if key:
                stack = [key(i) for i in stack]
            entry = out.setdefault(stack[-1], [0, 0, 0])
            entry[0] += w
            entry[2] += self.calls[p]
            if w:
                for ident in set(stack):
                    out.setdefault(ident, [0, 0, 0])[1] += w
        return out

    def root_weight(self):
        """Weight charged to the roots themselves (allocations with an empty stack)."""
        return sum(self.weight[p] for p in self.seen if self.table.depth[p] == 0)


def parents(block):
    """Line index of each line's parent (-1 for the root line)."""
    out, stack = [], []
    for d in block.depths:
        del stack[d:]
        out.append(stack[-1] if stack else -1)
        stack.append(len(out) - 1)
    return out


def inclusive(block, weights):
    """Self plus everything below, per line."""
    total = list(weights)
    par = parents(block)
    for i in range(len(total) - 1, 0, -1):
        if par[i] >= 0:
            total[par[i]] += total[i]
    return total, par


class TreeFile:
    """One tree file of the capture (CPU, GC or call-tree dump) read as blocks."""

    def __init__(self, capture, role, frames=None):
        self.capture, self.role, self.frames = capture, role, frames
        self.table = PathTable()
        self.problems = []
        self.kind = CPU if role == "cpu" else GC if role == "gc" else ALLOC

    def exists(self):
        return self.capture.path(self.role) is not None

    def blocks(self):
        """Yields (block, weights, calls, extra): CPU time, bytes allocated, or bytes alive."""
        path = self.capture.path(self.role)
        if not path:
            return
        for block in read_tree_blocks(path, self.table, self.problems, self.frames):
            if self.role == "cpu":
                micros, kb = cpu_self_times(self.capture, self.table, block)
                yield block, micros, block.counts, kb
            elif self.role == "gc":
                yield block, block.values, block.counts, None
            else:
                yield block, block.values2, block.counts2, block.values

    def merged(self):
        m = Merged(self.table)
        for block, weights, calls, extra in self.blocks():
            m.add(block.paths, weights, calls, extra)
        return m
