"""kelcap view: a folder that opens offline: the overview page, the flame-graph viewer with the
capture's profiles (whole and one per frame), and every export."""
import base64
import functools
import http.server
import json
import os
import shutil
import sys

from . import figures
from .report import median
from .trees import TreeFile

PAGE_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "page")
VIEWER_PACKAGE = "speedscope"


def find_viewer():
    """The flame-graph viewer's release folder, from $KELCAP_SPEEDSCOPE or an npm install next
    to the package (reader/node_modules) or in the working folder."""
    here = os.path.dirname(os.path.abspath(__file__))
    candidates = [os.environ.get("KELCAP_SPEEDSCOPE", "")]
    for base in (os.path.dirname(here), os.getcwd(), "/usr/lib/node_modules", "/usr/local/lib/node_modules"):
        candidates.append(os.path.join(base, "node_modules", VIEWER_PACKAGE) if "node_modules" not in base
                          else os.path.join(base, VIEWER_PACKAGE))
    for c in candidates:
        if c and os.path.isfile(os.path.join(c, "dist", "release", "index.html")):
            return c
    return None


def script_form(json_path, name):
    """The viewer reads a local file through a script that hands it the profile (file://)."""
    with open(json_path, "rb") as f:
        data = base64.b64encode(f.read()).decode("ascii")
    with open(json_path[:-len(".json")] + ".js", "w", encoding="ascii") as out:
        out.write("speedscope.loadFileFromBase64(%s, %s);\n" % (json.dumps(name), json.dumps(data)))


def write_frame_profiles(capture, folder, frames_wanted):
    """One small speedscope file per frame, written as the CPU tree streams by; returns the
    frames with their recorded time."""
    from .export_speedscope import Frames, SampledWriter
    os.makedirs(os.path.join(folder, "frames"), exist_ok=True)
    cpu = TreeFile(capture, "cpu", frames_wanted)
    rows = []
    for block, micros, calls, _ in cpu.blocks():
        if block.profile:
            continue
        frames = Frames(capture)
        path = os.path.join(folder, "frames", "frame-%d.speedscope.json" % block.frame)
        with open(path, "w", encoding="utf-8") as out:
            out.write('{"$schema":"https://www.speedscope.app/file-format-schema.json","exporter":"kelcap",'
                      '"name":"frame %d","activeProfileIndex":0,"profiles":[' % block.frame)
            w = SampledWriter(out, "frame %d" % block.frame, "microseconds")
            picked = [(p, m) for p, d, m in zip(block.paths, block.depths, micros) if d and m > 0]
            w.add_many(["[" + frames.stack(cpu.table, p) + "]" for p, _ in picked], [m for _, m in picked])
            w.close()
            out.write('],"shared":{"frames":%s}}\n' % json.dumps(frames.list, ensure_ascii=False))
        script_form(path, "frame %d" % block.frame)
        rows.append({"frame": block.frame, "us": sum(micros), "nodes": len(block.paths)})
    return rows


def overview_data(capture, frame_rows, wanted, shots_dir):
    times = dict(figures.frame_times(capture))
    typical = median([r["us"] for r in frame_rows]) if frame_rows else 0
    for r in frame_rows:
        r["ms"] = times.get(r["frame"])
        r["slow"] = bool(typical) and r["us"] > 1.5 * typical and r["us"] - typical > 1000

    def keep(frame):
        lo, hi = wanted or (None, None)
        return (lo is None or frame >= lo) and (hi is None or frame <= hi)

    lanes = []
    for (category, name), points in sorted(figures.custom_values(capture).items()):
        lanes.append({"category": category, "name": name,
                      "points": [[f, list(v) if isinstance(v, tuple) else v] for f, v in points if keep(f)]})
    shots = []
    for shot in figures.screenshots(capture):
        if shot["size"] is None:
            continue
        os.makedirs(shots_dir, exist_ok=True)
        shutil.copy(shot["path"], os.path.join(shots_dir, os.path.basename(shot["path"])))
        shots.append({"file": "screenshots/" + os.path.basename(shot["path"]), "frame": shot["frame"],
                      "width": shot["size"][0], "height": shot["size"][1]})
    events, _ = figures.time_log(capture)
    return {
        "capture": os.path.basename(os.path.abspath(capture.folder)),
        "frames": frame_rows,
        "medianUs": typical,
        "lanes": lanes,
        "fps": [p for p in figures.fps(capture) if keep(p[0])],
        "heap": [h for h in figures.heap(capture) if keep(h[0])],
        "workingSet": [h for h in figures.hardware(capture) if h[1] is not None and keep(h[0])],
        "lua": [{"name": d["name"], "frame": d["frame"], "kinds": d["kinds"],
                 "links": sorted(d["links"].items(), key=lambda e: -e[1])[:25]} for d in figures.lua_dumps(capture)],
        "screenshots": shots,
        "events": {str(k): v for k, v in sorted(events.items())},
    }


def view(capture, folder, frames_wanted=None, serve=None):
    from .exports import export
    os.makedirs(folder, exist_ok=True)
    profiles = os.path.join(folder, "profiles")
    os.makedirs(profiles, exist_ok=True)
    whole = os.path.join(profiles, "capture.speedscope.json")
    export(capture, "speedscope", whole, frames_wanted)
    script_form(whole, os.path.basename(os.path.abspath(capture.folder)))
    export(capture, "trace", os.path.join(profiles, "capture.trace.json"), frames_wanted)
    export(capture, "folded", os.path.join(profiles, "capture.folded"), frames_wanted)
    export(capture, "pprof", os.path.join(profiles, "capture.pb.gz"), frames_wanted)
    rows = write_frame_profiles(capture, profiles, frames_wanted)
    data = overview_data(capture, rows, frames_wanted, os.path.join(folder, "screenshots"))
    with open(os.path.join(folder, "data.js"), "w", encoding="utf-8") as out:
        out.write("window.KELCAP = %s;\n" % json.dumps(data, ensure_ascii=False, separators=(",", ":")))
    for name in os.listdir(PAGE_DIR):
        shutil.copy(os.path.join(PAGE_DIR, name), os.path.join(folder, name))
    viewer = find_viewer()
    target = os.path.join(folder, "speedscope")
    if viewer:
        shutil.rmtree(target, ignore_errors=True)
        shutil.copytree(os.path.join(viewer, "dist", "release"), target)
        shutil.copy(os.path.join(viewer, "LICENSE"), os.path.join(target, "LICENSE"))
    else:
        print("kelcap: the flame-graph viewer is not installed (run `npm ci` in reader/); "
              "the overview page and the exports are written", file=sys.stderr)
    index = os.path.abspath(os.path.join(folder, "index.html"))
    print("kelcap: wrote %s (%d frames)" % (folder, len(rows)))
    print("  open file://%s in a browser (or add --serve PORT to serve the folder on 127.0.0.1)" % index)
    if serve is not None:
        return serve_folder(folder, serve)
    return 0


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


def serve_folder(folder, port):
    handler = functools.partial(QuietHandler, directory=folder)
    with http.server.ThreadingHTTPServer(("127.0.0.1", port), handler) as server:
        print("kelcap: serving %s at http://127.0.0.1:%d/ (Ctrl-C stops)" % (folder, server.server_address[1]),
              flush=True)
        try:
            server.serve_forever()
        except KeyboardInterrupt:
            pass
    return 0
