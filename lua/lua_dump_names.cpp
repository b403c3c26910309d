// lua_dump_names.cpp - edge-name ids and their records in the Lua object-map file.
#include "lua/lua_dump_names.h"

#include <set>
#include <string>
#include <unordered_map>

#include "output/channels.h"

namespace kel::lua {

std::FILE* g_mapFile = nullptr;

namespace {

constexpr int32_t kTypeNameBase = 100;
constexpr int32_t kKeyNameId = 200;
const char* const kTypeNames[6] = {"unused0", "table", "function", "unused3", "thread", "userdata"};

std::unordered_map<std::string, int32_t> g_edgeIds;
int32_t g_edgeCounter = kEdgeGroupId;
std::set<int32_t> g_writtenIds;
std::string g_lookup;  // reused, so a known name costs no allocation

}  // namespace

void WriteIdName(int32_t id, const char* name) {
  if (binaryOutput) WriteStringRecord(id, name, g_mapFile);
  else std::fprintf(g_mapFile, "%d,%s\r\n", id, name);
}

int32_t EdgeId(const char* name) {
  g_lookup.assign(name);
  auto it = g_edgeIds.find(g_lookup);
  if (it != g_edgeIds.end()) return it->second;
  int32_t id = ++g_edgeCounter;
  g_edgeIds.emplace(g_lookup, id);
  WriteIdName(id, name);
  return id;
}

void NameFixedIds() {
  for (int32_t i = 0; i < 6; ++i) {
    if (g_writtenIds.insert(kTypeNameBase + i).second) WriteIdName(kTypeNameBase + i, kTypeNames[i]);
  }
  if (g_writtenIds.insert(kKeyNameId).second) WriteIdName(kKeyNameId, "key");
}

}  // namespace kel::lua
