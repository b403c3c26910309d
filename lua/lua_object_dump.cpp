// lua_object_dump.cpp - the Lua object dump exports: the map file, one dump and its count files.
#include <cstdio>
#include <string>

#include "lua/lua_api.h"
#include "lua/lua_dump_names.h"
#include "lua/lua_dump_walk.h"
#include "output/channels.h"
#include "plugin/exports.h"
#include "plugin/settings.h"

namespace kel::lua {

namespace {

// Writes a census of a Lua state's objects, walked from the registry. lua_setmap_path must first
// open the map file, or LuaDumpObj returns without dumping. Each dump then puts per-kind counts in
// a ".lo" file and edge counts in a ".lk" file, both headed by the frame number.
constexpr int32_t kTypeNameBase = 100;

bool g_recordNames = false;

// Binary mode keeps the "\r\n" endings exactly as written; a null base gives null, which the
// writers skip.
std::FILE* OpenDumpFile(const char* base, const char* suffix) {
  if (!base) return nullptr;
  std::string path(base);
  path += suffix;
  return std::fopen(path.c_str(), "wb");
}

// Registers L as its state's main thread; false (nothing raised) when L is a coroutine.
bool RegisterMainThread(lua_State* L) {
  // lua_pushthread pushes the thread either way, so the coroutine branch pops it, while
  // lua_setfield pops it otherwise.
  if (!g_lua.lua_pushthread(L)) {
    g_lua.lua_settop(L, -2);
    return false;
  }
  g_lua.lua_setfield(L, g_lua.registryIndex, "mainthread");
  return true;
}

void WriteCounts(std::FILE* objects, std::FILE* links, const DumpWalk& walk) {
  if (objects) {
    std::fprintf(objects, "#%d\r\n", lastFrame);
    // Kind 5 is written under id 105, even when its count is zero; links with a zero count are
    // left out.
    for (int kind : {1, 2, 4, 5})
      std::fprintf(objects, "1,%d,0,%u\r\n", kTypeNameBase + kind, uint32_t(walk.kinds[kind]));
  }
  if (links) {
    std::fprintf(links, "#%d\r\n1,%d,0,0\r\n", lastFrame, kEdgeGroupId);
    for (size_t i = 0; i < walk.edgeCounts.size(); ++i) {
      if (walk.edgeCounts[i] != 0)
        std::fprintf(links, "2,%d,0,%d\r\n", kEdgeGroupId + 1 + int32_t(i), walk.edgeCounts[i]);
    }
  }
}

void CloseFile(std::FILE* file) {
  if (file) std::fclose(file);
}

void DumpObjects(lua_State* L, const char* basePath) {
  std::FILE* objects = OpenDumpFile(basePath, ".lo");
  std::FILE* links = OpenDumpFile(basePath, ".lk");
  // For a coroutine both files are already created and stay empty.
  if (RegisterMainThread(L)) {
    NameFixedIds();
    DumpWalk walk(g_recordNames);
    g_lua.lua_pushvalue(L, g_lua.registryIndex);
    walk.Run(L, "[registry]");
    WriteCounts(objects, links, walk);
  }
  CloseFile(objects);
  CloseFile(links);
  std::fflush(g_mapFile);
}

}  // namespace

}  // namespace kel::lua

using namespace kel;
using namespace kel::lua;

KEL_EXPORT bool lua_setmap_path(const char* path) {
  if (!path) return false;
  if (g_mapFile) std::fclose(g_mapFile);
  // The previous map is closed by now, so a failed open leaves null and dumps stay off.
  g_mapFile = std::fopen(path, "wb");
  if (!g_mapFile) return false;
  if (binaryOutput) {
    WriteBinaryHeader(g_mapFile);
    WriteStringRecord(0, "Root", g_mapFile);
    WriteStringRecord(1100, "Memory", g_mapFile);
  } else {
    std::fputs("0,Root\r\n1100,Memory\r\n", g_mapFile);
  }
  std::fflush(g_mapFile);
  return true;
}

KEL_EXPORT void LuaDumpObj(void* luaState, const char* basePath, uint8_t recordNames) {
  g_recordNames = recordNames;
  if (!g_mapFile || !luaState || !DumpUsable()) return;
  DumpObjects(static_cast<lua_State*>(luaState), basePath);
}
