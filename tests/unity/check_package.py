#!/usr/bin/env python3
"""check_package.py - checks an assembled Unity package of kel.

usage: check_package.py PACKAGE [--again PACKAGE2] [--built KIND=PATH ...] [--objdump32 T] [--objdump64 T]

Every file and folder Unity imports has a .meta (and every .meta its item); GUIDs are 32 hex
digits and unique, and equal those of PACKAGE2 (the same package assembled again); each native
library is enabled for exactly its own platform and CPU, no two same-named libraries on one
platform; the manifest and the assembly definitions are as kel needs them; the packaged libraries
export exactly the built ones' tables (KIND is linux, win64 or win32) and the table of exports.
Prints each fault and exits 1 when there is any.
"""
import argparse
import json
import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "plugin"))
import check_exports  # noqa: E402

EXPORT_TABLE = os.path.join(HERE, "..", "plugin", "exports.txt")
# Library -> the platforms it must be enabled for: ("Standalone", target, CPU) or ("Editor", OS, CPU).
PLUGINS = {
    "Plugins/x86_64/kel.dll": {("Standalone", "Win64", "x86_64"), ("Editor", "Windows", "x86_64")},
    "Plugins/x86/kel.dll": {("Standalone", "Win", "x86")},
    "Plugins/x86_64/libkel.so": {("Standalone", "Linux64", "x86_64"), ("Editor", "Linux", "x86_64")},
}
KINDS = {"linux": ("Plugins/x86_64/libkel.so", "elf"), "win64": ("Plugins/x86_64/kel.dll", "pe64"),
         "win32": ("Plugins/x86/kel.dll", "pe32")}
ASSEMBLIES = {"Runtime/KELWrapper_Windows.asmdef": "KELWrapper_Windows",
              "Runtime/CallBack/KelCallBack.asmdef": "KelCallBack", "Editor/Kel.Editor.asmdef": "Kel.Editor"}


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def hidden(entry):
    return entry.startswith(".") or entry.endswith("~")


def items(pkg):
    """Paths (relative, '/'-separated) of what Unity imports, and of the .meta files present."""
    imported, metas = [], []
    for top, dirs, files in os.walk(pkg):
        dirs[:] = [d for d in dirs if not hidden(d)]
        for entry in dirs + files:
            if hidden(entry):
                continue
            rel = os.path.relpath(os.path.join(top, entry), pkg).replace(os.sep, "/")
            (metas if entry.endswith(".meta") else imported).append(rel)
    return sorted(imported), sorted(metas)


def guids(pkg, faults):
    imported, metas = items(pkg)
    found = {}
    for rel in imported:
        if rel + ".meta" not in metas:
            faults.append(f"{rel}: no .meta")
    for meta in metas:
        if meta[:-5] not in imported:
            faults.append(f"{meta}: no item beside it")
        text = read(os.path.join(pkg, meta))
        m = re.search(r"^guid: (\S*)$", text, re.M)
        if not text.startswith("fileFormatVersion: 2\n") or not m or not re.fullmatch(r"[0-9a-f]{32}", m.group(1)):
            faults.append(f"{meta}: no 32-hex-digit guid")
            continue
        found[meta[:-5]] = m.group(1)
    seen = {}
    for rel, guid in sorted(found.items()):
        if guid in seen:
            faults.append(f"{rel}: guid {guid} also used by {seen[guid]}")
        seen.setdefault(guid, rel)
    return found


def platform_data(text):
    """The (kind, name, enabled, settings) entries of a PluginImporter's platformData."""
    entries = []
    for block in re.split(r"^  - first:\n", text.split("  platformData:\n", 1)[-1], flags=re.M)[1:]:
        first = re.match(r"\s*([^:\n]*):\s*(.*)\n", block)
        enabled = re.search(r"^      enabled: (\d)", block, re.M)
        settings = dict(re.findall(r"^        ([^:\n]+): (.*)$", block, re.M))
        entries.append((first.group(1).strip(), first.group(2).strip(), enabled and enabled.group(1) == "1", settings))
    return entries


def enabled_platforms(text):
    active = set()
    for kind, name, enabled, settings in platform_data(text):
        if not enabled:
            continue
        if kind == "Editor":
            active.add(("Editor", settings.get("OS", "AnyOS"), settings.get("CPU", "AnyCPU")))
        elif kind == "Standalone":
            active.add(("Standalone", name, settings.get("CPU", "None")))
        else:
            active.add((kind, name, "any"))
    return active


def check_plugins(pkg, faults):
    libraries = [rel for rel in items(pkg)[0] if re.search(r"\.(dll|so|dylib|bundle)$", rel, re.I)]
    for rel in libraries:
        if rel not in PLUGINS:
            faults.append(f"{rel}: a native library the package should not hold")
    by_platform = {}
    for rel, want in PLUGINS.items():
        meta = os.path.join(pkg, rel + ".meta")
        if not os.path.exists(meta):
            faults.append(f"{rel}: missing")
            continue
        text = read(meta)
        if "PluginImporter:" not in text:
            faults.append(f"{rel}: its .meta has no plug-in importer")
            continue
        have = enabled_platforms(text)
        if have != want:
            faults.append(f"{rel}: enabled for {sorted(have)}, wants {sorted(want)}")
        # The "Any" entry's exclusions must agree with what is enabled.
        for kind, name, _, settings in platform_data(text):
            if name == "Any":
                for key, value in settings.items():
                    target = key.replace("Exclude ", "")
                    on = any(p[1] == target or (target == "Editor" and p[0] == "Editor") for p in have)
                    if value.strip() != ("0" if on else "1"):
                        faults.append(f"{rel}: '{key}: {value}' disagrees with its platforms")
        for platform in have:
            by_platform.setdefault((platform[0], platform[1], os.path.basename(rel)), []).append(rel)
    for (kind, name, base), rels in sorted(by_platform.items()):
        if len(rels) > 1:
            faults.append(f"{kind} {name}: {base} enabled twice ({', '.join(rels)})")


def check_manifest(pkg, faults):
    try:
        manifest = json.loads(read(os.path.join(pkg, "package.json")))
    except (OSError, ValueError) as error:
        faults.append(f"package.json: {error}")
        return
    checks = {"name": r"[a-z0-9-]+(\.[a-z0-9-]+){2,}", "version": r"\d+\.\d+\.\d+(-[0-9A-Za-z.-]+)?",
              "unity": r"\d{4}\.\d+", "displayName": r".+", "description": r".+"}
    for key, pattern in checks.items():
        if not re.fullmatch(pattern, str(manifest.get(key, ""))):
            faults.append(f"package.json: bad or missing {key}")
    for sample in manifest.get("samples", []):
        if not os.path.isdir(os.path.join(pkg, sample.get("path", "-"))):
            faults.append(f"package.json: sample folder {sample.get('path')} missing")
    for rel, name in ASSEMBLIES.items():
        try:
            asmdef = json.loads(read(os.path.join(pkg, rel)))
        except (OSError, ValueError) as error:
            faults.append(f"{rel}: {error}")
            continue
        if asmdef.get("name") != name:
            faults.append(f"{rel}: assembly name {asmdef.get('name')!r}, kel looks for {name!r}")
        if (asmdef.get("includePlatforms") == ["Editor"]) != rel.startswith("Editor/"):
            faults.append(f"{rel}: editor-only must be exactly the Editor assembly")


def exports(path, kind, tools):
    if kind == "elf":
        return check_exports.elf_exports(path, "nm")[0]
    return check_exports.pe_tables(path, tools[kind])[0]


def check_exports_of(pkg, built, tools, faults):
    for entry in built:
        kind, _, path = entry.partition("=")
        rel, fmt = KINDS[kind]
        packaged = os.path.join(pkg, rel)
        if not os.path.exists(packaged):
            continue  # reported as missing above
        have, want = exports(packaged, fmt, tools), exports(path, fmt, tools)
        table = check_exports.expected(EXPORT_TABLE, fmt)
        if have != want:
            faults.append(f"{rel}: exports differ from {path}: {sorted(have ^ want)}")
        if have != table:
            faults.append(f"{rel}: exports differ from the table: {sorted(have ^ table)}")


def check(pkg, again=None, built=(), tools=None):
    faults = []
    found = guids(pkg, faults)
    if again:
        second = guids(again, [])
        for rel in sorted(set(found) | set(second)):
            if found.get(rel) != second.get(rel):
                faults.append(f"{rel}: guid {found.get(rel)} here, {second.get(rel)} in the second build")
    check_plugins(pkg, faults)
    check_manifest(pkg, faults)
    check_exports_of(pkg, built, tools or {}, faults)
    for name in ("README.md", "LICENSE.md", "CHANGELOG.md", "Runtime", "Editor", "Samples~"):
        if not os.path.exists(os.path.join(pkg, name)):
            faults.append(f"{name}: missing")
    return faults


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("package")
    parser.add_argument("--again")
    parser.add_argument("--built", action="append", default=[])
    parser.add_argument("--objdump32", default="i686-w64-mingw32-objdump")
    parser.add_argument("--objdump64", default="x86_64-w64-mingw32-objdump")
    args = parser.parse_args()
    faults = check(args.package, args.again, args.built, {"pe32": args.objdump32, "pe64": args.objdump64})
    for fault in faults:
        print(fault)
    print(f"{args.package}: {len(items(args.package)[0])} items, {len(faults)} faults")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
