// lua_object_dump.cpp - walks a Lua state's object graph and counts objects and references.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "lua/lua_api.h"
#include "output/channels.h"
#include "plugin/exports.h"
#include "plugin/settings.h"

namespace kel::lua {

namespace {

constexpr int kMaxWalkedStack = 3000;
constexpr int32_t kEdgeGroupId = 2000;
constexpr int32_t kTypeNameBase = 100;
constexpr int32_t kKeyNameId = 200;

const char* const kTypeNames[6] = {"unused0", "table", "function", "unused3", "thread", "userdata"};

// Process-wide: the map file, the edge names and which ids it has been told about.
std::FILE* g_mapFile = nullptr;
std::unordered_map<std::string, int32_t> g_edgeIds;
int32_t g_edgeCounter = kEdgeGroupId;
std::set<int32_t> g_writtenIds;
bool g_recordNames = false;

void WriteIdName(int32_t id, const char* name) {
  if (binaryOutput) WriteStringRecord(id, name, g_mapFile);
  else std::fprintf(g_mapFile, "%d,%s\r\n", id, name);
}

// Kind code of a Lua type: 1 table, 2 function, 4 thread, 5 userdata; 0 for the rest.
int KindOf(int type) {
  switch (type) {
    case kTypeTable: return 1;
    case kTypeFunction: return 2;
    case kTypeThread: return 4;
    case kTypeUserdata: return 5;
    default: return 0;
  }
}

// One dump: the tallies, the visited set in a private state, and a scratch name buffer.
// Edge names are consumed at arrival, before the walk goes deeper, so one buffer serves
// the whole recursion and its frames stay small.
class Walker {
 public:
  explicit Walker(lua_State* visited) : visited_(visited) {}

  int32_t kinds[6] = {0, 0, 0, 0, 0, 0};
  std::unordered_map<int32_t, int32_t> edges;  // written in ascending id order

  void WalkTable(lua_State* S, const char* edge);
  void WalkValue(lua_State* S, const char* edge);

 private:
  bool Arrive(lua_State* S, const char* edge);
  void WalkFunction(lua_State* S);
  void WalkUserdata(lua_State* S);
  void WalkThread(lua_State* S);
  const char* KeyName(lua_State* S, int idx);

  lua_State* visited_;
  char name_[512];
  std::string lookup_;
};

// Counts the object on top of S and its edge name; true when it was not walked yet
// (it stays on S), false when it was (it is popped).
bool Walker::Arrive(lua_State* S, const char* edge) {
  int kind = KindOf(g_lua.lua_type(S, -1));
  if (kind == 0) return false;
  kinds[kind] += 1;
  if (g_recordNames && edge && *edge) {
    lookup_.assign(edge);
    auto it = g_edgeIds.find(lookup_);
    int32_t id;
    if (it == g_edgeIds.end()) {
      id = ++g_edgeCounter;
      g_edgeIds.emplace(lookup_, id);
      WriteIdName(id, edge);
    } else {
      id = it->second;
    }
    edges[id] += 1;
  }
  const void* identity = g_lua.lua_topointer(S, -1);
  RawGetP(visited_, 1, identity);
  bool seen = g_lua.lua_toboolean(visited_, -1) != 0;
  g_lua.lua_settop(visited_, -2);
  if (seen) {
    g_lua.lua_settop(S, -2);
    return false;
  }
  g_lua.lua_pushboolean(visited_, 1);
  RawSetP(visited_, 1, identity);
  return true;
}

const char* Walker::KeyName(lua_State* S, int idx) {
  int type = g_lua.lua_type(S, idx);
  switch (type) {
    case kTypeNil: return "[nil]";
    case kTypeBoolean: return g_lua.lua_toboolean(S, idx) ? "[true]" : "[false]";
    case kTypeNumber: std::snprintf(name_, sizeof name_, "[%lg]", ToNumber(S, idx)); return name_;
    case kTypeString: {
      const char* text = g_lua.lua_tolstring(S, idx, nullptr);
      std::snprintf(name_, sizeof name_, "%s", text ? text : "");
      return name_;
    }
    default:
      std::snprintf(name_, sizeof name_, "[%s:%p]", g_lua.lua_typename(S, type), g_lua.lua_topointer(S, idx));
      return name_;
  }
}

void Walker::WalkTable(lua_State* S, const char* edge) {
  if (!Arrive(S, edge)) return;
  bool weakKeys = false, weakValues = false;
  if (g_lua.lua_getmetatable(S, -1)) {
    g_lua.lua_pushlstring(S, "__mode", 6);
    g_lua.lua_rawget(S, -2);
    if (g_lua.lua_isstring(S, -1)) {
      size_t length = 0;
      const char* mode = g_lua.lua_tolstring(S, -1, &length);
      weakKeys = mode && std::memchr(mode, 'k', length);
      weakValues = mode && std::memchr(mode, 'v', length);
    }
    g_lua.lua_settop(S, -2);
    g_lua.luaL_checkstack(S, 20, nullptr);
    WalkTable(S, "[metatable]");
  }
  g_lua.lua_pushnil(S);
  while (g_lua.lua_next(S, -2)) {
    if (weakValues) g_lua.lua_settop(S, -2);
    else WalkValue(S, g_recordNames ? KeyName(S, -2) : "");  // names are read only when recorded
    if (!weakKeys) {
      g_lua.lua_pushvalue(S, -1);
      WalkValue(S, "[key]");
    }
  }
  g_lua.lua_settop(S, -2);
}

void Walker::WalkFunction(lua_State* S) {
  if (g_lua.generation == Generation::Earlier) {
    g_lua.lua_getfenv(S, -1);
    if (g_lua.lua_type(S, -1) == kTypeTable) WalkValue(S, "[environment]");
    else g_lua.lua_settop(S, -2);
  }
  for (int i = 1;; ++i) {
    const char* name = g_lua.lua_getupvalue(S, -1, i);
    if (!name) break;
    WalkValue(S, *name ? name : "[upvalue]");
  }
  g_lua.lua_settop(S, -2);
}

void Walker::WalkUserdata(lua_State* S) {
  if (g_lua.lua_getmetatable(S, -1)) WalkTable(S, "[metatable]");
  if (g_lua.generation == Generation::Earlier) {
    g_lua.lua_getfenv(S, -1);
    if (g_lua.lua_type(S, -1) == kTypeTable) {
      WalkTable(S, "[uservalue]");
      g_lua.lua_settop(S, -2);
    } else {
      g_lua.lua_settop(S, -3);
    }
    return;
  }
  g_lua.lua_settop(S, -2);
}

void Walker::WalkThread(lua_State* S) {
  lua_State* T = g_lua.lua_tothread(S, -1);
  int level = 1;
  if (T && T != S) {
    int n = g_lua.lua_gettop(T);
    g_lua.luaL_checkstack(T, 1, nullptr);
    for (int i = 1; i <= n; ++i) {
      g_lua.lua_pushvalue(T, i);
      std::snprintf(name_, sizeof name_, "[%d]", i);
      WalkValue(T, name_);
    }
    level = 0;
  }
  if (T) {
    ActivationRecord record;
    for (; g_lua.lua_getstack(T, level, &record); ++level) {
      g_lua.lua_getinfo(T, "Sl", &record);
      for (int c = 1;; ++c) {
        const char* local = g_lua.lua_getlocal(T, &record, c);
        if (!local) break;
        std::snprintf(name_, 128, "%s : %s:%d", local, RecordShortSrc(&record),
                      RecordInt(&record, g_record.currentline));
        WalkValue(T, name_);
      }
    }
  }
  g_lua.lua_settop(S, -2);
}

void Walker::WalkValue(lua_State* S, const char* edge) {
  g_lua.luaL_checkstack(S, 20, nullptr);
  if (g_lua.lua_gettop(S) > kMaxWalkedStack) {
    g_lua.lua_settop(S, -2);
    return;
  }
  switch (g_lua.lua_type(S, -1)) {
    case kTypeTable: WalkTable(S, edge); return;
    case kTypeThread:
      if (Arrive(S, edge)) WalkThread(S);
      return;
    case kTypeFunction:
      if (Arrive(S, edge)) WalkFunction(S);
      return;
    case kTypeUserdata:
      if (Arrive(S, edge)) WalkUserdata(S);
      return;
    default: g_lua.lua_settop(S, -2); return;
  }
}

std::FILE* OpenDumpFile(const char* base, const char* suffix) {
  if (!base) return nullptr;
  std::string path(base);
  path += suffix;
  return std::fopen(path.c_str(), "wb");
}

// Registers L as its state's main thread; false (nothing raised) when L is a coroutine.
bool RegisterMainThread(lua_State* L) {
  if (!g_lua.lua_pushthread(L)) {
    g_lua.lua_settop(L, -2);
    return false;
  }
  g_lua.lua_setfield(L, g_lua.registryIndex, "mainthread");
  return true;
}

void NameFixedIds() {
  for (int32_t i = 0; i < 6; ++i) {
    if (g_writtenIds.insert(kTypeNameBase + i).second) WriteIdName(kTypeNameBase + i, kTypeNames[i]);
  }
  if (g_writtenIds.insert(kKeyNameId).second) WriteIdName(kKeyNameId, "key");
}

void WriteCounts(std::FILE* objects, std::FILE* links, const Walker& walk) {
  if (objects) {
    std::fprintf(objects, "#%d\r\n", lastFrame);
    for (int kind : {1, 2, 4, 5}) std::fprintf(objects, "1,%d,0,%u\r\n", kTypeNameBase + kind, uint32_t(walk.kinds[kind]));
  }
  if (links) {
    std::fprintf(links, "#%d\r\n1,%d,0,0\r\n", lastFrame, kEdgeGroupId);
    std::vector<std::pair<int32_t, int32_t>> edges(walk.edges.begin(), walk.edges.end());
    std::sort(edges.begin(), edges.end());
    for (const auto& [id, count] : edges) std::fprintf(links, "2,%d,0,%d\r\n", id, count);
  }
}

void CloseFile(std::FILE* file) {
  if (file) std::fclose(file);
}

}  // namespace

void DumpObjects(lua_State* L, const char* basePath) {
  std::FILE* objects = OpenDumpFile(basePath, ".lo");
  std::FILE* links = OpenDumpFile(basePath, ".lk");
  lua_State* visited = RegisterMainThread(L) ? g_lua.luaL_newstate() : nullptr;
  if (visited) {
    NameFixedIds();
    g_lua.lua_createtable(visited, 0, 0);
    Walker walk(visited);
    g_lua.lua_pushvalue(L, g_lua.registryIndex);
    walk.WalkTable(L, "[registry]");
    WriteCounts(objects, links, walk);
    g_lua.lua_close(visited);
  }
  CloseFile(objects);
  CloseFile(links);
  std::fflush(g_mapFile);
}

}  // namespace kel::lua

using namespace kel;
using namespace kel::lua;

KEL_EXPORT bool lua_setmap_path(const char* path) {
  if (!path) return false;
  if (g_mapFile) std::fclose(g_mapFile);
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
