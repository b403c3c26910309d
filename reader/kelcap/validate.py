"""Checks that every file of a capture parses, and names each file, line or record at fault."""
from . import figures
from .trees import TreeFile


def validate(capture):
    """[(file, where, what)]; empty when the capture is sound."""
    if not capture.paths:
        return [(capture.folder, "folder", "no capture file found")]
    problems = list(capture.map_problems)
    names = capture.names
    # Ids are checked against maps that are there and decoded (else the map's own line says why).
    have_names = bool(capture.paths.get("names")) and "names" not in capture.undecoded
    for role in ("cpu", "gc", "call_tree"):
        tree = TreeFile(capture, role)
        unnamed = {}
        for block, _, _, _ in tree.blocks():
            if not have_names:
                continue
            for i, p in enumerate(block.paths):
                ident = tree.table.ident[p]
                if block.depths[i] and ident not in names and ident not in unnamed:
                    unnamed[ident] = block.frame
        problems.extend(tree.problems)
        for ident, frame in sorted(unnamed.items(), key=lambda e: e[1]):
            problems.append((capture.path(role), "frame %d" % frame, "id %u has no name in the name map" % ident))
    figures.fps(capture, problems)
    figures.heap(capture, problems)
    figures.frame_times(capture, problems)
    figures.hardware(capture, problems)
    figures.time_log(capture, problems)
    figures.lua_dumps(capture, problems)
    figures.object_map(capture, problems)
    figures.screenshots(capture, problems)
    value_names = capture.maps["value_names"]
    if capture.paths.get("value_names") and "value_names" not in capture.undecoded:
        for ident in sorted(figures.value_ids(capture, problems)):
            if ident not in value_names:
                problems.append((capture.path("values"), "id %u" % ident, "custom value id without a name"))
    else:
        figures.value_ids(capture, problems)
    return problems
