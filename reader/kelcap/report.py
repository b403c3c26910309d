"""The text report: what a game team wants to see of a capture, section by section."""
import os

from . import figures
from .capture import FILES
from .trees import TreeFile


def ms(micros):
    return "%.2f ms" % (micros / 1000.0)


def median(values):
    values = sorted(values)
    return values[len(values) // 2] if values else 0


def short_name(name):
    """A managed method without its namespace: "Game:Spin" for "DemoGame.Game:Spin"."""
    head, colon, tail = name.partition(":")
    return head.rsplit(".", 1)[-1] + colon + tail if colon and "@" not in name else name


def show_path(names, limit=4):
    """A > B > C, runs of one name folded ("FindPath x6"), only the last `limit` steps kept."""
    steps = []
    for name in map(short_name, names):
        if steps and steps[-1][0] == name:
            steps[-1][1] += 1
        else:
            steps.append([name, 1])
    text = [n if c == 1 else "%s x%d" % (n, c) for n, c in steps]
    return (".. > " if len(text) > limit else "") + " > ".join(text[-limit:])


def section(out, title):
    out.append("")
    out.append(title)
    out.append("-" * len(title))


def cpu_summary(capture, frames=None):
    """Frame list, recorded time per frame, merged paths and node names of the CPU tree."""
    tree = TreeFile(capture, "cpu", frames)
    from .trees import Merged
    merged = Merged(tree.table)
    frame_time, order, gc = {}, [], []
    for block, micros, calls, kb in tree.blocks():
        merged.add(block.paths, micros, calls, kb)
        if block.profile == 0:
            order.append(block.frame)
        frame_time[block.frame] = frame_time.get(block.frame, 0) + sum(micros)
        for i, p in enumerate(block.paths):
            if capture.name(tree.table.ident[p]) == "GC.Collect":
                gc.append((block.frame, micros[i]))
    return tree, merged, order, frame_time, gc


def report_files(capture, out):
    section(out, "Files kel wrote in " + capture.folder)
    for role in FILES:
        for path in capture.paths.get(role, []):
            out.append("  %-20s %8d bytes" % (os.path.basename(path), os.path.getsize(path)))


def report_cpu(capture, out, top, frames):
    tree, merged, order, times, gc = cpu_summary(capture, frames)
    section(out, "CPU tree")
    if not order:
        out.append("  no frames")
        return set()
    table = tree.table
    paths = merged.paths()
    idents = {table.ident[p] for p in paths}
    counts = {k: sum(1 for i in idents if capture.kind(i) == k) for k in ("method", "sample", "lua")}
    out.append("  %d frames (#%d..#%d), %d call paths: %d managed methods, %d samples, %d Lua functions"
               % (len(order), order[0], order[-1], len(paths), counts["method"], counts["sample"], counts["lua"]))
    heaviest = max(times, key=times.get)
    out.append("  recorded time per frame: median %s, min %s, max %s (frame %d)"
               % (ms(median(times.values())), ms(min(times.values())), ms(times[heaviest]), heaviest))
    total = sum(times.values()) or 1
    out.append("")
    out.append("  Heaviest call paths by self time, over all frames:")
    out.append("  %10s %6s %12s  %s" % ("self", "share", "calls/frame", "call path"))
    for p in sorted(paths, key=lambda p: -merged.weight[p])[:top]:
        label = show_path([capture.name(i) for i in table.stack(p)])
        out.append("  %10s %5.1f%% %12.1f  %s" % (ms(merged.weight[p]), 100.0 * merged.weight[p] / total,
                                                merged.calls[p] / len(order), label))
    functions = merged.functions()
    out.append("")
    out.append("  Heaviest functions by self time, all call paths together:")
    for ident, (micros, _, calls) in sorted(functions.items(), key=lambda item: -item[1][0])[:top // 2 or 1]:
        out.append("  %10s %5.1f%% %12.1f  %s [%s]" % (ms(micros), 100.0 * micros / total, calls / len(order),
                                                    capture.name(ident), capture.kind(ident)))
    if gc:
        out.append("")
        out.append("  Garbage collections: " + ", ".join("frame %d (%s)" % (f, ms(t)) for f, t in gc))
    if counts["lua"]:
        out.append("  Lua memory growth charged to Lua functions: %d KB" % sum(merged.extra[p] for p in paths))
    return {capture.name(i) for i in idents}


def report_alloc_tree(capture, out, role, title, top, frames=None):
    tree = TreeFile(capture, role, frames)
    section(out, title)
    if not tree.exists():
        out.append("  not written")
        return
    merged, nframes = None, set()
    from .trees import Merged
    merged = Merged(tree.table)
    for block, weights, calls, extra in tree.blocks():
        merged.add(block.paths, weights, calls, extra)
        nframes.add(block.frame)
    paths = merged.paths()
    root = merged.root_weight()
    if not paths and not root:
        out.append("  %d frames, no allocations recorded" % len(nframes))
        return
    what = "bytes" if role == "gc" else "bytes alive"
    unit = ("frame" if role == "gc" else "dump") + ("s" if len(nframes) != 1 else "")
    total = root + sum(merged.weight[p] for p in paths)
    out.append("  %d %s, %d allocation paths, %d %s in all%s; most bytes:"
               % (len(nframes), unit, len(paths), total, what, " (%d with no managed caller)" % root if root else ""))
    for p in sorted(paths, key=lambda p: -merged.weight[p])[:top]:
        out.append("  %10d %-6s %7d objects  %s" % (merged.weight[p], "bytes", merged.calls[p],
                                                  show_path([capture.name(i) for i in tree.table.stack(p)])))
    if role == "call_tree":
        report_object_map(capture, out, tree, top)


def report_object_map(capture, out, tree, top):
    dumps = figures.object_map(capture)
    if not dumps:
        return
    frame, rows = dumps[-1]
    # Node identity -> call path, from the call-tree dump's lines.
    where = {}
    for block, _, _, _ in tree.blocks():
        for i, p in enumerate(block.paths):
            where[block.identities[i]] = p
    out.append("")
    out.append("  Live objects at the object map dump after frame %d (%d rows):" % (frame, len(rows)))
    for node, cls, size, count in sorted(rows, key=lambda r: -r[2])[:top]:
        p = where.get(node)
        if p is not None and tree.table.depth[p]:
            label = show_path([capture.name(i) for i in tree.table.stack(p)])
        else:
            label = "(no managed caller)"
        out.append("  %10d bytes %6d x %-14s %s" % (size, count, cls, label))


def report_values(capture, out):
    series = figures.custom_values(capture)
    section(out, "Custom values")
    if not capture.path("values"):
        out.append("  not written")
        return
    forms = capture.maps["value_names"].forms
    out.append("  names from %s" % (", ".join(forms) if forms else "no value-name map"))
    for (category, name), points in sorted(series.items()):
        values = [v for _, v in points]
        if category == "Marker":
            text = "%d in all, up to %d a frame" % (sum(values), max(values))
        elif category == "Bool":
            text = "true in %d of them" % sum(1 for v in values if v)
        elif category == "Vector" or isinstance(values[-1], tuple):
            text = "last (%s)" % ", ".join("%.3f" % c for c in (values[-1] if isinstance(values[-1], tuple) else ()))
        else:
            fmt = "%.3f" if category == "Float" or any(isinstance(v, float) for v in values) else "%d"
            text = ("min " + fmt + ", max " + fmt + ", last " + fmt) % (min(values), max(values), values[-1])
        out.append("  %-7s %-16s %4d frames  %s" % (category, name, len(points), text))


def report_figures(capture, out):
    section(out, "Frame figures")
    fps = figures.fps(capture)
    label = capture.maps["frame_ids"].get(100, "FPS")
    out.append("  %s: " % label + (", ".join("#%d %d" % p for p in fps) if fps else "no lines (one every 30 frames)"))
    heap = figures.heap(capture)
    out.append("  Mono heap used/total KB: " + (", ".join("#%d %d/%d" % h for h in heap) if heap else "no lines"))
    times = figures.frame_times(capture)
    if times:
        out.append("  elapsed: %d time lines, frame %d at %.3f s" % (len(times), times[-1][0], times[-1][1] / 1000.0))
    else:
        out.append("  elapsed: no time lines")


def report_hardware(capture, out):
    section(out, "Hardware monitor")
    categories = figures.hardware_categories(capture)
    if categories:
        forms = capture.maps["hw_header"].forms
        out.append("  header (%s): %d categories: %s" % (", ".join(forms), len(categories),
                                                        ", ".join(c for _, c in sorted(categories.items()))))
    else:
        out.append("  no header")
    samples = figures.hardware(capture)
    sets = [ws for _, ws in samples if ws is not None]
    if sets:
        out.append("  %d samples; working set first %.0f KB, last %.0f KB, peak %.0f KB"
                   % (len(samples), sets[0], sets[-1], max(sets)))
    else:
        out.append("  %d samples without memory figures" % len(samples))


def report_time_log(capture, out):
    section(out, "Time log")
    events, state = figures.time_log(capture)
    if state:
        out.append("  last log switch at %.3f s (state file %d/%d)"
                   % (state[0] / float(state[1] or 1000), state[0], state[1]))
    if not events:
        out.append("  no events")
    for ident, stamps in sorted(events.items()):
        out.append("  event %-3d x%-3d at %s ms" % (ident, len(stamps), ", ".join(str(s) for s in stamps[:8])
                                                     + (" .." if len(stamps) > 8 else "")))


def report_lua(capture, out, top):
    section(out, "Lua objects")
    dumps = figures.lua_dumps(capture)
    if not dumps:
        forms = capture.maps["lua_map"].forms
        out.append("  no dump" + (" (map file written, %s)" % ", ".join(forms) if forms else ""))
        return
    for dump in dumps:
        out.append("  %s after frame %d: %s" % (dump["name"], dump["frame"],
                                             ", ".join("%d %s" % (n, k) for k, n in dump["kinds"].items())))
        if dump["links"]:
            ranked = sorted(dump["links"].items(), key=lambda e: -e[1])[:top]
            out.append("  most used reference names: " + ", ".join("%s %d" % e for e in ranked))


def report_screenshots(capture, out):
    shots = figures.screenshots(capture)
    if not shots:
        return
    section(out, "Screenshots")
    for shot in shots:
        size = "%dx%d" % shot["size"] if shot["size"] else "not a JPEG"
        out.append("  %-24s frame %-6s %s" % (os.path.basename(shot["path"]), shot["frame"], size))


def guarded(out, report, *args):
    """Runs one section; a file that cannot be read spoils that section only."""
    try:
        return report(*args)
    except (ValueError, IndexError, KeyError, OSError, ZeroDivisionError) as error:
        out.append("  cannot read this part: %s: %s" % (type(error).__name__, error))
        return None


def report(capture, top=12, frames=None, require=()):
    """Lines of the report, and the names required but missing from the CPU tree."""
    out = ["kel profile report: %s" % capture.folder]
    forms = capture.names.forms
    out.append("name map: %s (%d names)" % (", ".join(forms) if forms else "missing", len(capture.names)))
    report_files(capture, out)
    has = lambda *roles: any(capture.paths.get(r) for r in roles)  # noqa: E731
    found = set()
    # A section whose files are missing is left out.
    if has("cpu"):
        found = guarded(out, report_cpu, capture, out, top, frames) or set()
    if has("values", "value_names"):
        guarded(out, report_values, capture, out)
    if has("fps", "memory", "time"):
        guarded(out, report_figures, capture, out)
    if has("gc"):
        guarded(out, report_alloc_tree, capture, out, "gc", "GC tree (allocations)", top // 2 or 1, frames)
    if has("call_tree"):
        guarded(out, report_alloc_tree, capture, out, "call_tree", "Allocation tree (call-tree dump)", top // 2 or 1)
    if has("hw", "hw_header"):
        guarded(out, report_hardware, capture, out)
    if has("events", "time_state"):
        guarded(out, report_time_log, capture, out)
    if has("lua_objects", "lua_map"):
        guarded(out, report_lua, capture, out, top)
    guarded(out, report_screenshots, capture, out)
    return out, [name for name in require if name not in found]
