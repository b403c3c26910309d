#!/usr/bin/env python3
"""check_package_test.py - the package checker finds each fault it is there for.

usage: check_package_test.py PACKAGE   (an assembled package; it is copied, never changed)
"""
import os
import re
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_package  # noqa: E402

PACKAGE = None


def edit(path, pattern, replacement, count=1):
    with open(path, encoding="utf-8") as f:
        text = f.read()
    changed = re.sub(pattern, replacement, text, count=count, flags=re.M)
    assert changed != text, f"{pattern} not in {path}"
    with open(path, "w", encoding="utf-8", newline="\n") as f:
        f.write(changed)


def guid_of(pkg, rel):
    return re.search(r"^guid: (\w+)", check_package.read(os.path.join(pkg, rel + ".meta")), re.M).group(1)


def enable_x86_for_win64(pkg):
    meta = os.path.join(pkg, "Plugins/x86/kel.dll.meta")
    edit(meta, r"(Standalone: Win64\n    second:\n      enabled: )0", r"\g<1>1")


# Each case: what it breaks, and a text every fault report must contain.
CASES = [
    ("missing meta", lambda p: os.remove(os.path.join(p, "Runtime/KelSample.cs.meta")), "Runtime/KelSample.cs: no .meta"),
    ("folder without meta", lambda p: os.remove(os.path.join(p, "Runtime/CallBack.meta")), "Runtime/CallBack: no .meta"),
    ("orphan meta", lambda p: shutil.copy(os.path.join(p, "README.md.meta"), os.path.join(p, "Gone.md.meta")),
     "Gone.md.meta: no item beside it"),
    ("short guid", lambda p: edit(os.path.join(p, "LICENSE.md.meta"), r"^guid: \w+", "guid: 1234"), "no 32-hex-digit guid"),
    ("duplicate guid", lambda p: edit(os.path.join(p, "LICENSE.md.meta"), r"^guid: \w+", "guid: " + guid_of(p, "README.md")),
     "also used by"),
    ("x86 DLL also on Win64", enable_x86_for_win64, "kel.dll enabled twice"),
    ("editor on any OS", lambda p: edit(os.path.join(p, "Plugins/x86_64/libkel.so.meta"), r"OS: Linux", "OS: AnyOS"),
     "Plugins/x86_64/libkel.so: enabled for"),
    ("exclusion disagrees", lambda p: edit(os.path.join(p, "Plugins/x86_64/kel.dll.meta"), r"Exclude Win64: 0", "Exclude Win64: 1"),
     "disagrees with its platforms"),
    ("stray library", lambda p: shutil.copy(os.path.join(p, "Plugins/x86/kel.dll"), os.path.join(p, "Plugins/other.dll")),
     "Plugins/other.dll: a native library"),
    ("renamed wrapper assembly", lambda p: edit(os.path.join(p, "Runtime/KELWrapper_Windows.asmdef"), r'"name": "KELWrapper_Windows"', '"name": "Kel.Runtime"'),
     "kel looks for 'KELWrapper_Windows'"),
    ("editor assembly in players", lambda p: edit(os.path.join(p, "Editor/Kel.Editor.asmdef"), r'"includePlatforms": \["Editor"\]', '"includePlatforms": []'),
     "editor-only"),
    ("bad version", lambda p: edit(os.path.join(p, "package.json"), r'"version": "[^"]*"', '"version": "1.0"'), "bad or missing version"),
]


class CheckerFindsFaults(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp()
        self.pkg = os.path.join(self.tmp, "pkg")
        shutil.copytree(PACKAGE, self.pkg)

    def tearDown(self):
        shutil.rmtree(self.tmp)

    def test_intact_package_passes(self):
        self.assertEqual(check_package.check(self.pkg, again=PACKAGE), [])

    def test_each_fault_is_reported(self):
        for name, breaks, report in CASES:
            with self.subTest(name):
                shutil.rmtree(self.pkg)
                shutil.copytree(PACKAGE, self.pkg)
                breaks(self.pkg)
                faults = check_package.check(self.pkg)
                self.assertTrue(any(report in fault for fault in faults), f"{name}: {faults}")

    def test_guid_changed_between_builds(self):
        edit(os.path.join(self.pkg, "Runtime/KELEngine.cs.meta"), r"^guid: \w+", "guid: " + "0" * 32)
        faults = check_package.check(self.pkg, again=PACKAGE)
        self.assertIn(f"Runtime/KELEngine.cs: guid {'0' * 32} here, {guid_of(PACKAGE, 'Runtime/KELEngine.cs')} in the second build",
                      faults)

    def test_library_with_other_exports(self):
        # A library of the right name but another export table.
        shutil.copy(os.path.join(PACKAGE, "Plugins/x86/kel.dll"), os.path.join(self.pkg, "Plugins/x86_64/kel.dll"))
        built = os.path.join(PACKAGE, "Plugins/x86_64/kel.dll")
        faults = check_package.check(self.pkg, built=[f"win64={built}"],
                                     tools={"pe64": "x86_64-w64-mingw32-objdump", "pe32": "i686-w64-mingw32-objdump"})
        self.assertTrue(any(f.startswith("Plugins/x86_64/kel.dll: exports differ from " + built) for f in faults), faults)
        self.assertTrue(any("exports differ from the table" in f for f in faults), faults)


if __name__ == "__main__":
    PACKAGE = os.path.abspath(sys.argv.pop(1))
    unittest.main()
