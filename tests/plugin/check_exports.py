#!/usr/bin/env python3
"""check_exports.py - compares an artefact's export table with exports.txt.

usage: check_exports.py TABLE elf LIB [NM]
       check_exports.py TABLE pe32|pe64 DLL OBJDUMP

The ELF library and the 64-bit DLL must export exactly the plain names; the 32-bit DLL the
stdcall entry points as _Name@N only. A DLL must import nothing but system libraries.
Exit 77 (skipped) when the artefact has not been built.
"""
import os
import re
import subprocess
import sys

SYSTEM_DLLS = re.compile(
    r"^(kernel32|msvcrt|ucrtbase|user32|gdi32|advapi32|psapi|ntdll|ole32|oleaut32|shell32|"
    r"ws2_32|d3d9|d3d11|dxgi|api-ms-win-[a-z0-9-]+)\.dll$", re.I)
LINKER_SYMBOLS = {"_init", "_fini", "__bss_start", "_edata", "_end"}


def expected(table, kind):
    names = set()
    for line in open(table):
        line = line.strip()
        if not line or line.startswith("#"):
            continue
        plain, _, arg_bytes = line.partition("@")
        names.add(f"_{plain}@{arg_bytes}" if arg_bytes and kind == "pe32" else plain)
    return names


def elf_exports(lib, nm):
    out = subprocess.run([nm, "-D", "--defined-only", lib], check=True,
                         capture_output=True, text=True).stdout
    names = set()
    for line in out.splitlines():
        parts = line.split()
        if len(parts) >= 3 and parts[2] not in LINKER_SYMBOLS:
            names.add(parts[2].split("@")[0])
    return names, []


def pe_tables(dll, objdump):
    out = subprocess.run([objdump, "-p", dll], check=True, capture_output=True, text=True).stdout
    imports = re.findall(r"^\s*DLL Name:\s*(\S+)", out, re.M)
    names = set()
    in_names = False
    for line in out.splitlines():
        if line.startswith("[Ordinal/Name Pointer] Table"):
            in_names = True
        elif in_names:
            m = re.match(r"^\s*\[\s*\d+\]\s+(\S+)\s*$", line)
            if not m:
                break
            names.add(m.group(1))
    return names, imports


def main():
    table, kind, artefact = sys.argv[1:4]
    tool = sys.argv[4] if len(sys.argv) > 4 else "nm"
    if not os.path.exists(artefact):
        print(f"{artefact} not built; skipped")
        return 77
    want = expected(table, kind)
    have, imports = elf_exports(artefact, tool) if kind == "elf" else pe_tables(artefact, tool)
    ok = True
    for name in sorted(want - have):
        print(f"missing export: {name}")
        ok = False
    for name in sorted(have - want):
        print(f"unexpected export: {name}")
        ok = False
    for dll in imports:
        if not SYSTEM_DLLS.match(dll):
            print(f"imports a non-system library: {dll}")
            ok = False
    print(f"{artefact}: {len(have)} exports; imports: {', '.join(imports) or '-'}")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
