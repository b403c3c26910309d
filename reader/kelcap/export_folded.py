"""Folded stacks: one "a;b;c self" line per call path of the CPU tree, summed over frames."""
from .trees import TreeFile


def folded_name(name):
    return name.replace(";", ":").replace("\n", " ")


def write(capture, path, frames=None):
    merged = TreeFile(capture, "cpu", frames).merged()
    table = merged.table
    with open(path, "w", encoding="utf-8", newline="\n") as out:
        for p in merged.paths():
            if merged.weight[p] > 0:
                stack = ";".join(folded_name(capture.name(i)) for i in table.stack(p))
                out.write("%s %d\n" % (stack, merged.weight[p]))
    return merged
