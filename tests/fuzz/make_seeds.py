#!/usr/bin/env python3
"""Writes the export fuzzer's seed corpus: one input per scenario a game walks through.

The bytes follow the fuzzer's reader: one byte picks the call, then its arguments in order."""
import os
import sys

# Call numbers, as the fuzzer's switch has them.
START_MONO, STOP, FILTER, DUMP_OBJECTS, HOOK, PRELOAD, MULTI = 0, 2, 3, 4, 5, 6, 7
PUSH, PUSH_ID, POP, POP_ID, CHECK, REGISTER, LOG_SAMPLE, MASK, AUTO, WIN_CPU = range(8, 18)
VALUE_MAP, MARKER, INT, FLOAT, BOOL, VECTOR, KEY = range(18, 25)
FPS, GRAPHICS, MEMORY, TIME, GC, LOG, CPU, FRAME = range(25, 33)
DUMP_TREE, ID_MAP, FRAME_MAP, START_LUA, LUA_HOOK, LUA_MEMORY, LUA_MAP, LUA_DUMP = range(34, 42)
HW_INIT, HW_WRITE, HW_STOP, TIME_INIT, START_TIME, LOG_FILE, LOG_TIME = range(42, 49)
SETUPS, NATIVE_INIT, SHOT, SHOT_OK, BEGIN, END, EVENT_IDS, RENDER, DEVICE = range(49, 58)
MONO_EVENT, LUA_CALL, FRAMES = 59, 61, 63

# Path choices: files a..h in the scratch folder, the folder itself, a missing folder, a path
# under a file, /dev/full, a file whose writes fail.
A, B, C, D, E, F, G, H, FOLDER, MISSING, UNDER_FILE, FULL, FAILING = 0, 1, 2, 3, 4, 5, 6, 7, 8, 10, 11, 12, 13


def i(v):
    """A small int argument (-16..111)."""
    assert -16 <= v < 112
    return [v + 16]


def t(k):
    """Text number k of the hostile table (1..199; 0 is null)."""
    return [k]


def b(v):
    return [v & 0xFF]


def call(op, *args):
    out = [op]
    for a in args:
        out += a
    return out


def profile_session():
    s = call(KEY, t(0))
    s += call(START_MONO, b(1), b(1), b(1))
    s += call(WIN_CPU, i(1)) + call(AUTO, b(1))
    s += call(ID_MAP, b(A), b(B)) + call(FRAME_MAP, b(C))
    for op, path in ((FPS, D), (GRAPHICS, E), (MEMORY, F), (TIME, G), (GC, H), (CPU, FOLDER), (LOG, B)):
        s += call(op, b(path))
    s += call(VALUE_MAP, b(A))
    s += call(REGISTER, t(3), t(4)) + call(REGISTER, t(5), t(0))
    for frame in range(1, 40):
        s += call(PUSH, t(1)) + call(PUSH_ID, i(0)) + call(POP_ID, i(0)) + call(POP)
        s += call(INT, t(2), i(frame)) + call(FLOAT, t(6), b(9)) + call(VECTOR, t(7), b(3), b(7), b(4))
        s += call(MARKER, t(8)) + call(BOOL, t(9), b(1))
        s += call(MONO_EVENT, b(0), b(frame % 24)) + call(MONO_EVENT, b(5), b(frame % 64), i(32), b(1))
        s += call(MONO_EVENT, b(1), b(frame % 24))
        s += call(FRAME, i(frame % 100))
    s += call(DUMP_TREE, b(C)) + call(DUMP_OBJECTS, b(D)) + call(STOP)
    return s


def keyed_full_disk():
    s = call(KEY, t(6)) + call(START_MONO, b(1), b(0), b(1))
    s += call(ID_MAP, b(FULL), b(FULL)) + call(CPU, b(FULL)) + call(LOG, b(FAILING)) + call(VALUE_MAP, b(FULL))
    for frame in range(1, 30):
        s += call(PUSH, t(20 + frame % 7)) + call(POP) + call(INT, t(frame % 30 + 1), i(frame)) + call(FRAME, i(frame))
    s += call(ID_MAP, b(UNDER_FILE), b(MISSING)) + call(STOP)
    return s


def lua_session():
    s = call(START_LUA, b(1), b(1), b(1)) + call(LUA_HOOK, b(1), b(1)) + call(LUA_MAP, b(E))
    s += call(ID_MAP, b(A), b(B)) + call(CPU, b(C))
    for frame in range(1, 20):
        for fn in range(11):
            s += call(LUA_CALL, b(fn), i(frame % 100))
        s += call(FRAME, i(frame))
    s += call(LUA_DUMP, b(1), b(F), b(1)) + call(LUA_MEMORY, b(1)) + call(LUA_HOOK, b(1), b(0))
    return s


def screenshots(device):
    s = call(DEVICE, i(0), b(device))
    s += call(EVENT_IDS, i(1), i(2), i(3), i(4), i(5))
    s += call(SETUPS, i(64), i(32), i(1), i(1), i(8), b(FOLDER))
    s += call(NATIVE_INIT) + call(RENDER, i(1))
    for n in range(3):
        s += call(SHOT, b(A + n)) + call(SHOT_OK, b(A + n))
        for _ in range(8):
            s += call(RENDER, i(2)) + call(RENDER, i(3))
    s += call(SHOT, b(MISSING)) + call(RENDER, i(3)) + call(DEVICE, i(1), b(2), i(1)) + call(RENDER, i(3))
    return s


def monitors():
    s = call(HW_INIT, b(A), b(B), i(2))
    for frame in range(1, 12):
        s += call(HW_WRITE, i(frame), i(1))
    s += call(HW_STOP) + call(TIME_INIT, b(C)) + call(START_TIME, i(5)) + call(LOG_FILE, b(D))
    for n in range(10):
        s += call(LOG_TIME, i(n))
    s += call(LOG_FILE, b(FULL)) + call(LOG_TIME, i(1))
    return s


def bootstrap():
    return call(PRELOAD, b(1)) + call(HOOK, b(1)) + call(MULTI, b(1)) + call(FILTER, t(5), i(0)) + call(FILTER, t(26), i(3))


SEEDS = {
    "profile_session": profile_session(),
    "keyed_full_disk": keyed_full_disk(),
    "lua_session": lua_session(),
    "screenshots_d3d9": screenshots(0),
    "screenshots_d3d11": screenshots(1),
    "monitors": monitors(),
    "bootstrap": bootstrap(),
}

if __name__ == "__main__":
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "corpus")
    os.makedirs(folder, exist_ok=True)
    for name, data in SEEDS.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(bytes(data))
