#!/usr/bin/env python3
"""capture_game.py - a small game loop in Python that loads libkel.so and Lua 5.3 by path (as a
game does) and writes a capture with known contents: Lua calls, custom values,
frame figures, memory samples, the time log and a Lua object dump.

Usage: capture_game.py LIBKEL OUTPUT-DIR MODE [FRAMES]
Both modes record Lua functions as nodes of the CPU tree (long node lines).
  MODE text    text id maps
  MODE keyed   the name map is opened, and a frame 0 written, before the output key is set (text
               lines, then records, no header); it is reopened halfway (two map files); every
               other id map is keyed
"""
import ctypes
import os
import sys

LUA = "/usr/lib/x86_64-linux-gnu/liblua5.3.so.0"
KEY = b"k3y!"
SCRIPT = b"""
local t = {}
function inner(n) local s = 0 for i = 1, n do s = s + i end return s end
function outer(n) return inner(n) + inner(n // 2) end
function update(frame)
  for i = 1, 3 do outer(2000 + frame) end
  t[#t + 1] = {frame = frame, tags = {"a", "b"}}
end
function late_update(frame) update(frame) end
"""

# Values logged per frame, as the tests expect them back.
def frame_values(frame):
    return {
        "Float": ("Speed", 1.5 if frame % 2 else -0.0015),
        "Int": ("Level", -5 if frame == 3 else frame),
        "Bool": ("Grounded", 2 if frame % 3 == 0 else 0),
        "Vector": ("Position", (1.0, -0.25, 0.001)),
    }


def main():
    kel_path, out, mode = sys.argv[1], sys.argv[2], sys.argv[3]
    frames = int(sys.argv[4]) if len(sys.argv) > 4 else 35
    os.makedirs(out, exist_ok=True)
    path = lambda name: os.path.join(out, name).encode()
    kel = ctypes.CDLL(kel_path)
    lua = ctypes.CDLL(LUA, mode=ctypes.RTLD_GLOBAL)
    for name, types in (("KELEngineLogFloat", [ctypes.c_char_p, ctypes.c_float]),
                        ("KELEngineLogVector", [ctypes.c_char_p] + [ctypes.c_float] * 3),
                        ("KELEngineLogInt", [ctypes.c_char_p, ctypes.c_int32]),
                        ("KELEngineLogBool", [ctypes.c_char_p, ctypes.c_uint8]),
                        ("StartLuaOn", [ctypes.c_char_p, ctypes.c_uint8, ctypes.c_uint8]),
                        ("DoLuaHook", [ctypes.c_void_p, ctypes.c_uint8]),
                        ("LuaDumpObj", [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_uint8])):
        getattr(kel, name).argtypes = types
    lua.luaL_newstate.restype = ctypes.c_void_p
    for name in ("luaL_openlibs", "lua_settop", "luaL_loadbufferx", "lua_pcallk", "lua_getglobal", "lua_pushinteger"):
        getattr(lua, name).restype = ctypes.c_int
    lua.luaL_openlibs.argtypes = [ctypes.c_void_p]
    lua.luaL_loadbufferx.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_size_t, ctypes.c_char_p, ctypes.c_char_p]
    lua.lua_pcallk.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p]
    lua.lua_getglobal.argtypes = [ctypes.c_void_p, ctypes.c_char_p]
    lua.lua_pushinteger.argtypes = [ctypes.c_void_p, ctypes.c_longlong]
    lua.lua_settop.argtypes = [ctypes.c_void_p, ctypes.c_int]

    L = lua.luaL_newstate()
    lua.luaL_openlibs(L)
    if lua.luaL_loadbufferx(L, SCRIPT, len(SCRIPT), b"@game_script.lua", None) or lua.lua_pcallk(L, 0, 0, 0, None, None):
        sys.exit("capture_game: the Lua script did not load")

    keyed = mode == "keyed"
    if not kel.StartLuaOn(LUA.encode(), 0, 1):
        sys.exit("capture_game: StartLuaOn failed")
    if keyed:
        # The name map is opened, and frame 0 names its nodes in text, before the key is set:
        # the file has no header, text lines, then records.
        kel.IdMapFile(path("names.txt"), path("named_ids.txt"))
        kel.LogCpuFile(path("cpu.txt"))
        kel.DoLuaHook(L, 1)
        lua.lua_getglobal(L, b"outer")
        lua.lua_pushinteger(L, 10)
        lua.lua_pcallk(L, 1, 0, 0, None, None)
        kel.SetFrameAtEnd(0)
        kel.MarkStartTime(KEY)
    kel.FrameIdMapFile(path("frame_ids.txt"))
    kel.LogIdMapFile(path("value_names.txt"))
    if not keyed:
        kel.IdMapFile(path("names.txt"), path("named_ids.txt"))
    for setter, name in ((kel.LogFpsFile, "fps.txt"), (kel.LogTimeFile, "time.txt"), (kel.LogLogFile, "values.txt")):
        setter(path(name))
    if not keyed:
        kel.LogCpuFile(path("cpu.txt"))
    kel.HardwareInit(path("hardware_header.txt"), path("hardware.txt"), 10)
    kel.InitTimeLog(path("time_state.txt"))
    kel.SetLogFile(path("events.txt"))
    kel.lua_setmap_path(path("lua_map.txt"))
    kel.DoLuaHook(L, 1)

    for frame in range(1, frames + 1):
        if keyed and frame == frames // 2:
            kel.IdMapFile(path("names_2.txt"), None)  # ids named from now on go to the second map
        lua.lua_getglobal(L, b"update" if frame < frames // 2 else b"late_update")
        lua.lua_pushinteger(L, frame)
        lua.lua_pcallk(L, 1, 0, 0, None, None)
        for category, (name, value) in frame_values(frame).items():
            if category == "Float":
                kel.KELEngineLogFloat(name.encode(), value)
            elif category == "Int":
                kel.KELEngineLogInt(name.encode(), value)
            elif category == "Bool":
                kel.KELEngineLogBool(name.encode(), value)
            else:
                kel.KELEngineLogVector(name.encode(), *value)
        for _ in range(frame % 3):
            kel.KELEngineLogMarker(b"Spawn")
        if frame % 10 == 0:
            kel.LogTime(7)
        if frame == 20:
            kel.LuaDumpObj(L, path("lua_dump"), 1)
        kel.HardwareCheckAndWrite(frame, 2)
        kel.SetFrameAtEnd(frame)
    kel.LogTime(8)
    kel.SetLogFile(b"")
    kel.HardwareStop()
    kel.DoLuaHook(L, 0)
    kel.MonoStop()


if __name__ == "__main__":
    main()
