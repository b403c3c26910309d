#!/usr/bin/env bash
# package-unity.sh - assembles the Unity package from unity/ and the three built libraries into
# build/unity/com.kel.profiler/, with a .meta for every file and folder.
# usage: package-unity.sh [--out DIR] [--linux LIB] [--win64 DLL] [--win32 DLL] [--no-build]
# Libraries not given are taken from build/<preset>/, and built there first when missing.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
name=com.kel.profiler
out=$root/build/unity
linux=$root/build/linux/libkel.so
win64=$root/build/windows-x64/kel.dll
win32=$root/build/windows-x86/kel.dll
build=1
while [ $# -gt 0 ]; do
  case "$1" in
    --out) out=$2; shift 2 ;;
    --linux) linux=$2; build=0; shift 2 ;;
    --win64) win64=$2; build=0; shift 2 ;;
    --win32) win32=$2; build=0; shift 2 ;;
    --no-build) build=0; shift ;;
    *) sed -n '4,5p' "$0" >&2; exit 2 ;;
  esac
done

# Builds preset's library when its file is missing.
ensure() {
  local preset=$1 file=$2
  [ -f "$file" ] && return 0
  if [ "$build" = 1 ]; then
    echo "package-unity: building $preset" >&2
    cmake --preset "$preset" >/dev/null && cmake --build --preset "$preset" --target kel -j "${KEL_JOBS:-4}" >/dev/null
  fi
  [ -f "$file" ] || { echo "package-unity: $file missing" >&2; exit 1; }
}
ensure linux "$linux"
ensure windows-x64 "$win64"
ensure windows-x86 "$win32"

pkg=$out/$name
rm -rf "$pkg"
mkdir -p "$pkg"
cp -R unity/. "$pkg/"
mkdir -p "$pkg/Plugins/x86_64" "$pkg/Plugins/x86"
cp "$win64" "$pkg/Plugins/x86_64/kel.dll"
cp "$linux" "$pkg/Plugins/x86_64/libkel.so"
cp "$win32" "$pkg/Plugins/x86/kel.dll"
# The capture reader rides along in a folder Unity does not import, for the editor's view.
if [ -d reader/kelcap ]; then
  mkdir -p "$pkg/Tools~"
  cp -R reader/kelcap "$pkg/Tools~/kelcap"
  find "$pkg/Tools~" -name __pycache__ -type d -prune -exec rm -rf {} +
  # The flame-graph viewer the reader's view copies, with its licence, when npm installed it.
  viewer=reader/node_modules/speedscope
  if [ -f "$viewer/dist/release/index.html" ]; then
    mkdir -p "$pkg/Tools~/node_modules/speedscope/dist"
    cp -R "$viewer/dist/release" "$pkg/Tools~/node_modules/speedscope/dist/release"
    cp "$viewer/LICENSE" "$viewer/package.json" "$pkg/Tools~/node_modules/speedscope/"
  fi
fi

python3 - "$pkg" "$name" <<'PY'
"""Writes a .meta beside every file and folder Unity imports. A GUID is the MD5 of the package
name and the item's path inside the package, so it stays the same from build to build."""
import hashlib
import os
import sys

pkg, name = sys.argv[1:3]

TAIL = "  userData: \n  assetBundleName: \n  assetBundleVariant: \n"
FOLDER = "folderAsset: yes\nDefaultImporter:\n  externalObjects: {}\n" + TAIL
SCRIPT = ("MonoImporter:\n  externalObjects: {}\n  serializedVersion: 2\n  defaultReferences: []\n"
          "  executionOrder: 0\n  icon: {instanceID: 0}\n" + TAIL)
ASMDEF = "AssemblyDefinitionImporter:\n  externalObjects: {}\n" + TAIL
MANIFEST = "PackageManifestImporter:\n  externalObjects: {}\n" + TAIL
TEXT = "TextScriptImporter:\n  externalObjects: {}\n" + TAIL
DEFAULT = "DefaultImporter:\n  externalObjects: {}\n" + TAIL

# Each library is enabled for exactly one player platform and CPU (and the editor of that OS):
# the two kel.dll files share a name, so no platform may see both.
PLUGINS = {
    "Plugins/x86_64/kel.dll": {"Win64": "x86_64", "Editor": ("x86_64", "Windows")},
    "Plugins/x86/kel.dll": {"Win": "x86"},
    "Plugins/x86_64/libkel.so": {"Linux64": "x86_64", "Editor": ("x86_64", "Linux")},
}
STANDALONE = ["Linux64", "OSXUniversal", "Win", "Win64"]


def plugin(enabled):
    lines = ["PluginImporter:", "  externalObjects: {}", "  serializedVersion: 2", "  iconMap: {}",
             "  executionOrder: {}", "  defineConstraints: []", "  isPreloaded: 0", "  isOverridable: 0",
             "  isExplicitlyReferenced: 0", "  validateReferences: 1", "  platformData:",
             "  - first:", "      : Any", "    second:", "      enabled: 0", "      settings:",
             "        Exclude Editor: %d" % ("Editor" not in enabled)]
    for target in STANDALONE:
        lines.append("        Exclude %s: %d" % (target, target not in enabled))
    lines += ["  - first:", "      Any: ", "    second:", "      enabled: 0", "      settings: {}"]
    cpu, os_name = enabled.get("Editor", ("AnyCPU", ""))
    lines += ["  - first:", "      Editor: Editor", "    second:",
              "      enabled: %d" % ("Editor" in enabled), "      settings:",
              "        CPU: %s" % cpu, "        DefaultValueInitialized: true", "        OS: %s" % (os_name or "AnyOS")]
    for target in STANDALONE:
        lines += ["  - first:", "      Standalone: %s" % target, "    second:",
                  "      enabled: %d" % (target in enabled), "      settings:",
                  "        CPU: %s" % enabled.get(target, "None")]
    return "\n".join(lines) + "\n" + TAIL


def importer(rel, is_dir):
    if is_dir:
        return FOLDER
    if rel in PLUGINS:
        return plugin(PLUGINS[rel])
    ext = os.path.splitext(rel)[1].lower()
    if ext == ".cs":
        return SCRIPT
    if ext == ".asmdef":
        return ASMDEF
    if rel == "package.json":
        return MANIFEST
    if ext in (".md", ".txt", ".json"):
        return TEXT
    return DEFAULT


def hidden(entry):
    # Unity imports neither dot files nor anything whose name ends with "~".
    return entry.startswith(".") or entry.endswith("~") or entry.endswith(".meta")


for top, dirs, files in os.walk(pkg):
    dirs[:] = sorted(d for d in dirs if not hidden(d))
    for entry, is_dir in [(d, True) for d in dirs] + [(f, False) for f in sorted(files) if not hidden(f)]:
        path = os.path.join(top, entry)
        rel = os.path.relpath(path, pkg).replace(os.sep, "/")
        guid = hashlib.md5((name + "/" + rel).encode("utf-8")).hexdigest()
        with open(path + ".meta", "w", newline="\n") as meta:
            meta.write("fileFormatVersion: 2\nguid: %s\n%s" % (guid, importer(rel, is_dir)))
PY
echo "$pkg"
