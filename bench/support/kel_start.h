// kel_start.h - starting profiling through the exports, for benchmarks that need no runtime.
#pragma once
#include <cstdint>
#include <cstdio>

#include "kel_library.h"

// The started flag comes from binding a Lua library (no Lua profiling mode chosen); method
// sampling is then chosen by StartProfilerOn, which records the mode and the main thread
// before it finds no managed runtime to bind. Engine samples then act as in a game.
inline bool StartEngineSampling(const KelLibrary& kel) {
  auto startLua = kel.Get<bool (*)(const char*, uint8_t, uint8_t)>("StartLuaOn");
  auto startProfiler = kel.Get<int32_t (*)(const char*, uint8_t, uint8_t)>("StartProfilerOn");
  bool started = false;
  for (const char* lua : {"liblua5.4.so.0", "liblua5.3.so.0", "liblua5.1.so.0", "libluajit-5.1.so.2"})
    if (!started) started = startLua(lua, 0, 0);
  if (!started) {
    std::fprintf(stderr, "no Lua library to start with\n");
    return false;
  }
  startProfiler("no-managed-runtime", 0, 1);
  return true;
}
