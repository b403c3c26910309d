// lua_dump_names.cpp - edge-name ids and their records in the Lua object-map file.
#include "lua/lua_dump_names.h"

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "output/channels.h"

namespace kel::lua {

std::FILE* g_mapFile = nullptr;

namespace {

constexpr int32_t kTypeNameBase = 100;
constexpr int32_t kKeyNameId = 200;
const char* const kTypeNames[6] = {"unused0", "table", "function", "unused3", "thread", "userdata"};

// Edge names by id (ids are handed out in order from kEdgeGroupId + 1), each kept with its
// NUL in one block of text, and an open-addressing index from name to id. A dump meets names
// in much the order an earlier dump first met them, so the id after the last one found is
// tried before the index.
std::string g_text;
std::vector<uint32_t> g_textAt;  // by id - kEdgeGroupId - 1
struct Slot {
  uint32_t hash;
  int32_t id;  // 0: empty
};
std::vector<Slot> g_index(1024);
int32_t g_edgeCounter = kEdgeGroupId;
int32_t g_lastFound = 0;
std::set<int32_t> g_writtenIds;

uint32_t Hash(const char* name, size_t length) {
  uint32_t h = 2166136261u;
  for (size_t i = 0; i < length; ++i) h = (h ^ uint8_t(name[i])) * 16777619u;
  return h;
}

bool Holds(int32_t id, const char* name, size_t length) {
  size_t at = size_t(id - kEdgeGroupId - 1);
  size_t begin = g_textAt[at];
  size_t end = at + 1 < g_textAt.size() ? g_textAt[at + 1] : g_text.size();  // past the NUL
  return end - begin == length + 1 && std::memcmp(g_text.data() + begin, name, length) == 0;
}

void Place(std::vector<Slot>& index, Slot slot) {
  size_t mask = index.size() - 1;
  size_t at = slot.hash & mask;
  while (index[at].id != 0) at = (at + 1) & mask;
  index[at] = slot;
}

int32_t Add(const char* name, size_t length, uint32_t hash) {
  int32_t id = ++g_edgeCounter;
  g_textAt.push_back(uint32_t(g_text.size()));
  g_text.append(name, length + 1);
  if (size_t(id - kEdgeGroupId) * 2 > g_index.size()) {
    std::vector<Slot> grown(g_index.size() * 2);
    for (const Slot& slot : g_index)
      if (slot.id != 0) Place(grown, slot);
    g_index.swap(grown);
  }
  Place(g_index, {hash, id});
  return id;
}

}  // namespace

void WriteIdName(int32_t id, const char* name) {
  if (binaryOutput) WriteStringRecord(id, name, g_mapFile);
  else std::fprintf(g_mapFile, "%d,%s\r\n", id, name);
}

int32_t EdgeId(const char* name) {
  size_t length = std::strlen(name);
  int32_t next = g_lastFound + 1;
  if (g_lastFound != 0 && next <= g_edgeCounter && Holds(next, name, length)) return g_lastFound = next;
  uint32_t hash = Hash(name, length);
  size_t mask = g_index.size() - 1;
  for (size_t at = hash & mask; g_index[at].id != 0; at = (at + 1) & mask) {
    const Slot& slot = g_index[at];
    if (slot.hash == hash && Holds(slot.id, name, length)) return g_lastFound = slot.id;
  }
  int32_t id = Add(name, length, hash);
  WriteIdName(id, name);
  return g_lastFound = id;
}

void NameFixedIds() {
  for (int32_t i = 0; i < 6; ++i) {
    if (g_writtenIds.insert(kTypeNameBase + i).second) WriteIdName(kTypeNameBase + i, kTypeNames[i]);
  }
  if (g_writtenIds.insert(kKeyNameId).second) WriteIdName(kKeyNameId, "key");
}

}  // namespace kel::lua
