"""test_reader.py - the capture reader on captures that kel itself wrote (see run.sh), and on
small fixtures where kel cannot write the case (a torn line, unpadded time remainders)."""
import gzip
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "reader"))
sys.path.insert(0, HERE)

from kelcap import figures, idmap  # noqa: E402
from kelcap.capture import Capture, CaptureError  # noqa: E402
from kelcap.exports import export  # noqa: E402
from kelcap.trees import TreeFile  # noqa: E402
from kelcap.validate import validate  # noqa: E402
import capture_game  # noqa: E402
from expected import function_totals, reader_totals  # noqa: E402

CAPTURES = os.environ.get("KELCAP_CAPTURES", os.path.join(ROOT, "build", "reader", "captures"))
KEY = capture_game.KEY.decode()
DEMO_KEY = "demo-key"
# name -> (folder, key): written by run.sh
ALL = {"text": ("text", None), "keyed": ("keyed", KEY), "mono": ("mono", None), "alloc": ("alloc", DEMO_KEY),
       "mode0": ("mode0", None), "mode3": ("mode3", None), "both": ("both", DEMO_KEY)}


def cap(which, **kw):
    folder, key = ALL[which]
    return Capture(os.path.join(CAPTURES, folder), kw.pop("key", key), **kw)


def kelcap(*args):
    env = dict(os.environ, PYTHONPATH=os.path.join(ROOT, "reader"))
    return subprocess.run([sys.executable, "-m", "kelcap"] + list(args), capture_output=True, text=True, env=env)


class IdMaps(unittest.TestCase):
    def test_every_map_form_decodes(self):
        # (capture, map, id, name): text maps, keyed maps with a header, the name map that was
        # opened before the key (records, no header) and its second file after the reopen.
        cases = [("text", "names", 0, "[Root]"), ("text", "frame_ids", 102, "monoHeap.used"),
                 ("keyed", "frame_ids", 201, "drawcall.opaque"), ("keyed", "value_names", 100003, "z"),
                 ("keyed", "hw_header", 7, "workingSet,workingSet,,,,,,,,,"), ("keyed", "lua_map", 1100, "Memory"),
                 ("keyed", "names", 0, "[Root]"), ("alloc", "names", 0, "[Root]"),
                 ("mono", "value_names", None, "PlayerSpeed"), ("alloc", "value_names", None, "PlayerSpeed")]
        for which, role, ident, name in cases:
            with self.subTest(which=which, role=role):
                m = cap(which).maps[role]
                if ident is None:
                    self.assertIn(name, m.names.values())
                else:
                    self.assertEqual(m.get(ident), name)
        keyed = cap("keyed")
        self.assertEqual(keyed.names.forms, ["text, then records, decoded with the key", "binary, decoded with the key"])
        # frame 0 called outer from the host, so it is named without its name
        self.assertTrue({"unknown@game_script.lua:4", "inner@game_script.lua:3"} <= set(keyed.names.names.values()))
        # Ids first written after the reopen are named in the second file only.
        first_only = Capture(keyed.folder, KEY, files={"names": [os.path.join(keyed.folder, "names.txt")]})
        unnamed = [what for _, _, what in validate(first_only) if "no name" in what]
        self.assertTrue(unnamed)
        self.assertEqual(validate(keyed), [])

    def test_wrong_or_missing_key_is_one_clear_error(self):
        for which, key, message in (("keyed", None, "pass --key"), ("keyed", "nope", "wrong --key"),
                                    ("alloc", "x" + DEMO_KEY, "wrong --key")):
            with self.subTest(which=which, key=key):
                with self.assertRaises(CaptureError) as ctx:
                    cap(which, key=key)
                self.assertIn(message, str(ctx.exception))
                args = [os.path.join(CAPTURES, ALL[which][0])] + (["--key", key] if key else [])
                result = kelcap("report", *args)
                self.assertEqual(result.returncode, 2)
                self.assertEqual(len(result.stderr.strip().splitlines()), 1, result.stderr)
                self.assertNotIn("Traceback", result.stderr)
                # validate names every map file at fault instead
                result = kelcap("validate", *args)
                self.assertEqual(result.returncode, 1)
                self.assertIn("names.txt: records: " + ("the name map is keyed" if not key else "the name map does not"),
                              result.stdout)

    def test_record_fields(self):
        # Lengths are taken modulo 65536 and the key restarts at each record's first byte.
        key = b"ab"
        records = [(7, b"abc"), (-1, b""), (300, b"xyz")]
        data = idmap.BINARY_HEADER + b"".join(
            id_.to_bytes(4, "little", signed=True) + len(t).to_bytes(2, "little")
            + bytes(c ^ key[i % 2] for i, c in enumerate(t)) for id_, t in records)
        names, form, problems = idmap.parse(data, "ab")
        self.assertEqual(names, {7: "abc", 0xFFFFFFFF: "", 300: "xyz"})
        self.assertEqual(problems, [])
        names, _, problems = idmap.parse(data[:-2], "ab")
        self.assertEqual(problems[0][1].split(":")[0], "torn record")


class Trees(unittest.TestCase):
    def test_captures_validate(self):
        for which in ALL:
            with self.subTest(which=which):
                self.assertEqual(validate(cap(which)), [])
                folder, key = ALL[which]
                result = kelcap("validate", os.path.join(CAPTURES, folder), *(["--key", key] if key else []))
                self.assertEqual(result.returncode, 0, result.stdout + result.stderr)

    def test_empty_folder_does_not_validate(self):
        with tempfile.TemporaryDirectory() as d:
            result = kelcap("validate", d)
            self.assertEqual(result.returncode, 1)
            self.assertIn("no capture file found", result.stdout)

    def test_tree_rebuilt_from_depths(self):
        # The Lua script calls outer, which calls inner twice, three times per update.
        c = cap("text")
        merged = TreeFile(c, "cpu").merged()
        by_path = {tuple(c.name(i).split("@")[0] for i in merged.table.stack(p)): p for p in merged.paths()}
        frames = len({b.frame for b, _, _, _ in TreeFile(c, "cpu").blocks()})
        path = ("unknown", "outer", "inner")
        self.assertIn(path, by_path)
        self.assertEqual(merged.calls[by_path[path]], 6 * (frames // 2 - 1))
        self.assertEqual(merged.calls[by_path[path[:2]]], 3 * (frames // 2 - 1))
        for p in merged.paths():
            self.assertEqual(merged.table.depth[p], len(merged.table.stack(p)))

    def test_managed_methods_and_samples_nest(self):
        c = cap("mono")
        merged = TreeFile(c, "cpu").merged()
        stacks = [[c.name(i) for i in merged.table.stack(p)] for p in merged.paths()]
        self.assertIn(["DemoGame.Game:Frame", "DemoGame.Game:Update", "Physics.Step", "DemoGame.Game:PhysicsStep"],
                      [s[:4] for s in stacks])
        # samples pushed by index carry the names the wrapper listed for their indices
        self.assertIn(["DemoGame.Game:Frame", "DemoGame.Game:Render", "Render.Draw", "DemoGame.Game:DrawOpaque"],
                      [s[:4] for s in stacks])
        kinds = {c.kind(merged.table.ident[p]) for p in merged.paths()}
        self.assertEqual(kinds, {"method", "sample", "lua"})

    def test_other_threads_have_their_own_blocks(self):
        # The demo's worker thread allocates every tenth frame: those frames' GC blocks come
        # twice, main thread first, and the worker's outermost frames carry the thread prefix,
        # scrambled with the key from the prefix's first byte on.
        c = cap("alloc")
        gc = TreeFile(c, "gc")
        profiles = [(b.frame, b.profile) for b, _, _, _ in gc.blocks()]
        self.assertIn((10, 1), profiles)
        self.assertLess(profiles.index((10, 0)), profiles.index((10, 1)))
        merged = gc.merged()
        table = merged.table
        loads = [p for p in merged.paths() if c.name(table.ident[p]) == "DemoGame.Game:LoadChunk"]
        self.assertTrue(loads)
        for p in loads:
            top = table.stack(p)[0]
            self.assertTrue(c.name(top).startswith("[Thread] "), c.name(top))
            while table.depth[p] > 0:
                p = table.parent[p]
            self.assertEqual(table.parent[p], -2, "under the other threads' root")

    def test_allocations_join_the_object_map(self):
        c = cap("alloc")
        gc = TreeFile(c, "gc").merged()
        self.assertGreater(sum(gc.weight[p] for p in gc.paths()), 100000)
        names = {c.name(gc.table.ident[p]) for p in gc.paths()}
        self.assertIn("DemoGame.Game:SpawnEnemies", names)
        tree = TreeFile(c, "call_tree")
        identities = {b.identities[i] for b, _, _, _ in tree.blocks() for i in range(len(b))}
        dumps = figures.object_map(c)
        self.assertTrue(dumps and dumps[-1][1])
        for node, cls, size, count in dumps[-1][1]:
            self.assertIn(node, identities, "object map row %s names no node of the call-tree dump" % cls)
            self.assertGreaterEqual(size, count)
        arrays = sum(r[2] for r in dumps[-1][1] if r[1] == "Int32[]")
        self.assertGreater(arrays, 4096 * 4, "the enemies' int[4096] arrays are alive at the dump")


class SmallFiles(unittest.TestCase):
    def test_custom_values_as_logged(self):
        for which in ("text", "keyed"):
            with self.subTest(which=which):
                series = figures.custom_values(cap(which))
                for frame in (1, 2, 3, 6):
                    want = capture_game.frame_values(frame)
                    got = {k[0]: dict(v)[frame] for k, v in series.items() if frame in dict(v)}
                    self.assertEqual(got["Float"], int(want["Float"][1] * 1000) / 1000.0)
                    self.assertEqual(got["Int"], want["Int"][1])
                    self.assertEqual(got["Bool"], 1 if want["Bool"][1] else 0)
                    self.assertEqual(got["Vector"], (1.0, -0.25, 0.001))
                    if frame % 3:
                        self.assertEqual(got["Marker"], frame % 3)
                    else:
                        self.assertNotIn("Marker", got)

    def test_time_lines_are_not_zero_padded(self):
        with tempfile.TemporaryDirectory() as d:
            with open(os.path.join(d, "time.txt"), "wb") as f:
                f.write(b"1,0.0\r\n2,.12\r\n3,.5\r\n4,1.50\r\n5,.7\r\n6,2.")
            c = Capture(d)
            problems = []
            self.assertEqual(figures.frame_times(c, problems), [(1, 0), (2, 12), (3, 5), (4, 1050), (5, 1007)])
            self.assertEqual(len(problems), 1)

    def test_figures_of_a_capture(self):
        c = cap("alloc")
        self.assertEqual([f for f, _ in figures.fps(c)], [30, 60, 90])
        self.assertTrue(all(used <= total for _, used, total in figures.heap(c)))
        times = [ms for _, ms in figures.frame_times(c)]
        self.assertEqual(times, sorted(times))
        self.assertEqual(len(figures.hardware_categories(c)), 10)
        self.assertTrue(all(ws > 1000 for _, ws in figures.hardware(c)))
        events, state = figures.time_log(c)
        self.assertEqual(sorted(events), [1, 2, 3, 4])
        self.assertEqual(state[1], 1000)
        lua = figures.lua_dumps(c)
        self.assertEqual(lua[0]["frame"], 59)
        self.assertGreater(lua[0]["kinds"]["table"], 10)
        self.assertIn("[metatable]", lua[0]["links"])

    def test_screenshots_at_their_frames(self):
        shots = figures.screenshots(cap("mono"))
        if not shots:
            self.skipTest("no cjpeg to make the screenshot files")
        self.assertEqual([(s["frame"], s["size"]) for s in shots], [(12, (64, 36)), (30, (64, 36))])
        with tempfile.TemporaryDirectory() as d:
            with open(os.path.join(d, "shot_3.jpg"), "wb") as f:
                f.write(b"not a picture")
            problems = []
            self.assertEqual(figures.screenshots(Capture(d), problems)[0]["size"], None)
            self.assertEqual(problems[0][2], "not a JPEG image")

    def test_torn_last_lines_spoil_only_themselves(self):
        with tempfile.TemporaryDirectory() as d:
            for name in os.listdir(os.path.join(CAPTURES, "text")):
                shutil.copy(os.path.join(CAPTURES, "text", name), d)
            sizes = {}
            for name in ("cpu.txt", "values.txt", "names.txt"):
                p = os.path.join(d, name)
                sizes[name] = os.path.getsize(p)
                with open(p, "r+b") as f:
                    f.truncate(sizes[name] - 5)
            whole = TreeFile(cap("text"), "cpu").merged()
            c = Capture(d)
            torn = TreeFile(c, "cpu").merged()
            self.assertEqual(len(torn.paths()), len(whole.paths()))
            problems = validate(c)
            where = {(os.path.basename(p), w.split()[0]) for p, w, _ in problems}
            self.assertEqual({n for n, _ in where}, {"cpu.txt", "values.txt", "names.txt"}, problems)
            # The torn name costs its id a name; nothing else is at fault.
            self.assertTrue(all("torn" in what or "no name" in what for _, _, what in problems), problems)
            self.assertEqual(sum("torn" in what for _, _, what in problems), 3, problems)
            result = kelcap("validate", d)
            self.assertEqual(result.returncode, 1)
            self.assertIn("cpu.txt: line", result.stdout)
            self.assertEqual(kelcap("report", d).returncode, 0)

    def test_files_found_by_either_wrappers_names(self):
        # The engine package names dumps after their frame; the latest call-tree dump holds all.
        with tempfile.TemporaryDirectory() as d:
            src = os.path.join(CAPTURES, "alloc")
            for name in ("names.txt", "call_tree.txt", "object_map.txt"):
                shutil.copy(os.path.join(src, name), d)
            os.rename(os.path.join(d, "call_tree.txt"), os.path.join(d, "calltree_90.txt"))
            os.rename(os.path.join(d, "object_map.txt"), os.path.join(d, "objectmap_90.txt"))
            with open(os.path.join(d, "calltree_9.txt"), "wb") as f:
                f.write(b"#8\r\n0,1,0,5,1,5,1\r\n")
            c = Capture(d, DEMO_KEY)
            self.assertEqual(os.path.basename(c.path("call_tree")), "calltree_90.txt")
            self.assertEqual(len(figures.object_map(c)), 1)
            self.assertEqual(reader_totals(c, "call_tree"), reader_totals(cap("alloc"), "call_tree"))

    def test_garbage_in_every_file_never_raises(self):
        import contextlib
        import io
        import random
        from kelcap.report import report
        from kelcap.view import view
        names = [os.path.basename(p) for p in os.listdir(os.path.join(CAPTURES, "alloc"))] + ["frame_3.jpg"]
        for seed in range(6):
            r = random.Random(seed)
            with self.subTest(seed=seed), tempfile.TemporaryDirectory() as d:
                for name in names:
                    kind = r.choice(("bytes", "digits", "header", "jpeg"))
                    noise = bytes(r.randrange(256) for _ in range(r.randrange(300)))
                    data = {"bytes": noise, "header": b"B\x01" + noise[:60], "jpeg": b"\xff\xd8" + noise[:60],
                            "digits": "".join(r.choice("0123456789,#.-\r\n") for _ in range(400)).encode()}[kind]
                    with open(os.path.join(d, name), "wb") as f:
                        f.write(data)
                c = Capture(d, strict=False)
                with contextlib.redirect_stdout(io.StringIO()), contextlib.redirect_stderr(io.StringIO()):
                    report(c)
                    self.assertTrue(validate(c))
                    for fmt in ("speedscope", "trace", "folded", "pprof"):
                        export(c, fmt, os.path.join(d, "out." + fmt))
                    view(c, os.path.join(d, "view"))

    def test_missing_files_leave_sections_out(self):
        with tempfile.TemporaryDirectory() as d:
            shutil.copy(os.path.join(CAPTURES, "text", "values.txt"), d)
            result = kelcap("report", d)
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertIn("Custom values", result.stdout)
            self.assertNotIn("CPU tree", result.stdout)
            for fmt in ("speedscope", "trace", "folded", "pprof"):
                self.assertEqual(kelcap("export", d, "--format", fmt, "-o", os.path.join(d, "x." + fmt)).returncode, 0)
        result = kelcap("report", "/nonexistent-kel-capture")
        self.assertEqual((result.returncode, result.stderr.strip()), (2, "kelcap: no capture folder /nonexistent-kel-capture"))


class Exports(unittest.TestCase):
    maxDiff = None
    """Every export's per-function totals equal the reader's own."""

    def setUp(self):
        self.tmp = tempfile.mkdtemp()

    def tearDown(self):
        shutil.rmtree(self.tmp)

    def exported(self, which, fmt, frames=None):
        path = os.path.join(self.tmp, "%s.%s" % (which, fmt))
        export(cap(which), fmt, path, frames)
        return path

    def test_speedscope_profiles(self):
        for which in ALL:
            with self.subTest(which=which):
                c = cap(which)
                with open(self.exported(which, "speedscope")) as f:
                    doc = json.load(f)
                profiles = {p["name"]: p for p in doc["profiles"]}
                frames = doc["shared"]["frames"]
                want = {"frame by frame", "all frames"} | ({"Lua memory (bytes)"} if which != "alloc" or True else set())
                self.assertTrue(want <= set(profiles), sorted(profiles))
                cpu = reader_totals(c, "cpu")
                for name in ("frame by frame", "all frames"):
                    got = function_totals(profiles[name]["samples"], profiles[name]["weights"], frames)
                    got = {k: v for k, v in got.items() if not re.fullmatch(r"frame \d+", k)}
                    self.assertEqual(got, cpu, name)
                    self.assertEqual(profiles[name]["endValue"], sum(profiles[name]["weights"]))
                roots = [s[0] for s in profiles["frame by frame"]["samples"]]
                self.assertEqual(len({frames[r]["name"] for r in roots}), len({b.frame for b, *_ in TreeFile(c, "cpu").blocks()}))
                lua = [f for f in frames if "@" in f["name"] and "file" in f]
                self.assertTrue(lua and all(isinstance(f["line"], int) for f in lua))
                if which == "alloc":
                    for profile, role in (("GC allocations (bytes)", "gc"), ("allocation tree (bytes alive)", "call_tree")):
                        p = profiles[profile]
                        self.assertEqual(p["unit"], "bytes")
                        self.assertEqual(function_totals(p["samples"], p["weights"], frames), reader_totals(c, role))

    def test_folded(self):
        for which in ("text", "mono"):
            with self.subTest(which=which):
                samples, weights, names = [], [], {}
                with open(self.exported(which, "folded")) as f:
                    for line in f:
                        stack, _, weight = line.rstrip("\n").rpartition(" ")
                        samples.append([names.setdefault(n, len(names)) for n in stack.split(";")])
                        weights.append(int(weight))
                frames = [{"name": n} for n in sorted(names, key=names.get)]
                self.assertEqual(function_totals(samples, weights, frames), reader_totals(cap(which), "cpu"))

    def test_trace_events_nest_and_add_up(self):
        for which in ("mono", "alloc"):
            with self.subTest(which=which):
                c = cap(which)
                with open(self.exported(which, "trace")) as f:
                    events = json.load(f)["traceEvents"]
                complete = [e for e in events if e["ph"] == "X"]
                self.assertTrue(all(e["dur"] > 0 for e in complete))
                selfs, stack = {}, []
                for e in sorted((e for e in complete if e["tid"] == 2), key=lambda e: (e["ts"], -e["dur"])):
                    while stack and stack[-1]["ts"] + stack[-1]["dur"] <= e["ts"]:
                        stack.pop()
                    if stack:
                        parent = stack[-1]
                        self.assertLessEqual(e["ts"] + e["dur"], parent["ts"] + parent["dur"], "events overlap")
                        selfs[parent["name"]] -= e["dur"]
                    selfs[e["name"]] = selfs.get(e["name"], 0) + e["dur"]
                    stack.append(e)
                cpu = {k: v[0] for k, v in reader_totals(c, "cpu").items() if v[0]}
                self.assertEqual({k: v for k, v in selfs.items() if v}, cpu)
                frames = [e for e in complete if e["tid"] == 1]
                self.assertTrue(all(a["ts"] + a["dur"] <= b["ts"] for a, b in zip(frames, frames[1:])))
                counters = {e["name"] for e in events if e["ph"] == "C"}
                values = {name for (cat, name) in figures.custom_values(c)}
                self.assertEqual(counters, values | {"FPS", "Mono heap (KB)", "working set (KB)"})
                instants = {e["name"] for e in events if e["ph"] == "i"}
                self.assertTrue({"EnemySpawned", "event 1", "event 2"} <= instants)
                snapshots = [e for e in events if e["ph"] == "O"]
                self.assertEqual(len(snapshots), len(figures.screenshots(c)))
                placed = {e["name"]: e for e in frames}
                for e, shot in zip(snapshots, figures.screenshots(c)):
                    frame = placed["frame %d" % shot["frame"]]
                    self.assertEqual(e["ts"], frame["ts"] + frame["dur"])

    def test_frame_range(self):
        c = cap("mono")
        path = self.exported("mono", "folded", (5, 9))
        whole = reader_totals(c, "cpu", (5, 9))
        with open(path) as f:
            total = sum(int(line.rsplit(" ", 1)[1]) for line in f)
        self.assertEqual(total, sum(v[0] for v in whole.values()))
        self.assertLess(total, sum(v[0] for v in reader_totals(c, "cpu").values()))
        self.assertEqual(kelcap("export", os.path.join(CAPTURES, "mono"), "--format", "folded", "--frames", "x",
                                "-o", path).returncode, 2)

    def test_pprof_totals_in_go_pprof(self):
        go = shutil.which("go")
        if not go:
            self.skipTest("go is not installed")
        for which, index, role in (("mono", "cpu", "cpu"), ("alloc", "alloc_space", "gc"),
                                   ("alloc", "inuse_space", "call_tree"), ("keyed", "cpu", "cpu")):
            with self.subTest(which=which, index=index):
                path = self.exported(which, "pprof")
                with gzip.open(path) as f:
                    f.read()
                out = subprocess.run([go, "tool", "pprof", "-top", "-nodecount=100000", "-nodefraction=0", "-edgefraction=0",
                                      "-symbolize=none", "-sample_index=" + index,
                                      "-unit=" + ("us" if index == "cpu" else "B"), path],
                                     capture_output=True, text=True, env=dict(os.environ, HOME=self.tmp),
                                     timeout=120)
                self.assertEqual(out.returncode, 0, out.stderr)
                got = {}
                for line in out.stdout.splitlines():
                    m = re.match(r"\s*(\d+)(?:us|B)?\s+\S+%\s+\S+%\s+(\d+)(?:us|B)?\s+\S+%\s+(.+)$", line)
                    if m:
                        got[m.group(3)] = [int(m.group(1)), int(m.group(2))]
                want = {k: v[:2] for k, v in reader_totals(cap(which), role).items() if v[1]}
                self.assertEqual(got, want)
                focus = subprocess.run([go, "tool", "pprof", "-top", "-symbolize=none", "-nodefraction=0", "-tagfocus=frame=5", "-unit=us", path],
                                       capture_output=True, text=True, env=dict(os.environ, HOME=self.tmp), timeout=120)
                if index == "cpu":
                    m = re.search(r"Showing nodes accounting for (\d+)us", focus.stdout)
                    self.assertEqual(int(m.group(1)), sum(v[0] for v in reader_totals(cap(which), "cpu", (5, 5)).values()))


if __name__ == "__main__":
    unittest.main()
