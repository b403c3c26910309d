// lua_functions.cpp - function identification and the cache of display names.
#include "lua/lua_functions.h"

#include <cstdio>
#include <cstring>
#include <unordered_map>

namespace kel::lua {

namespace {

// Key: low 32 bits of the function's address. Null entries mark unprofiled functions.
// Entries are never removed; a function's name is fixed when its key is first seen.
std::unordered_map<int32_t, LuaFunctionInfo*> g_functionCache;

// A small direct-mapped front for the map: most events hit a handful of hot functions.
struct FrontSlot {
  int32_t key = 0;
  bool used = false;
  LuaFunctionInfo* info = nullptr;
};
constexpr size_t kFrontSlots = 256;
FrontSlot g_front[kFrontSlots];

inline FrontSlot& FrontFor(int32_t key) {
  uint32_t k = uint32_t(key);
  return g_front[((k >> 4) ^ (k >> 12)) & (kFrontSlots - 1)];
}

bool StartsWith(const char* text, const char* prefix, size_t n) { return std::strncmp(text, prefix, n) == 0; }

// Metamethod handlers stay unprofiled: 5.3 and LuaJIT name them "__index"/"__newindex",
// 5.4 "index"/"newindex" with namewhat "metamethod".
bool IsIndexHandler(const char* name, const char* namewhat) {
  if (StartsWith(name, "__index", 7) || StartsWith(name, "__newindex", 10)) return true;
  return g_lua.generation == Generation::Lua54 && namewhat && std::strcmp(namewhat, "metamethod") == 0 &&
         (StartsWith(name, "index", 5) || StartsWith(name, "newindex", 8));
}

LuaFunctionInfo* Describe(lua_State* L, void* ar) {
  if (!g_lua.lua_getinfo(L, "n", ar)) return nullptr;
  const char* name = RecordText(ar, g_record.name);
  const char* namewhat = RecordText(ar, g_record.namewhat);
  const char* src = RecordShortSrc(ar);
  int line = RecordInt(ar, g_record.linedefined);
  if (!name) name = "";
  if (line == -1) return nullptr;
  if (*name && IsIndexHandler(name, namewhat)) return nullptr;
  if (!*name && !*src) return nullptr;

  auto* info = new LuaFunctionInfo;
  size_t nameLength = std::strlen(name);
  if (nameLength == 0) info->displayName = "unknown";
  else info->displayName.assign(name, nameLength >= 50 ? 49 : nameLength);
  info->displayName += '@';
  if (*src) {
    char tail[32];
    std::snprintf(tail, sizeof tail, ":%d", line);
    info->displayName += src;
    info->displayName += tail;
  } else {
    info->displayName += "unknown:-1";
  }
  return info;
}

}  // namespace

LuaFunctionInfo* IdentifyFunction(lua_State* L, void* ar) {
  // "Sf" fills the source fields and pushes the function in one call.
  if (!g_lua.lua_getinfo(L, "Sf", ar)) return nullptr;
  int32_t key = int32_t(uint32_t(reinterpret_cast<uintptr_t>(g_lua.lua_topointer(L, -1))));
  g_lua.lua_settop(L, -2);
  const char* what = RecordText(ar, g_record.what);
  if (!what || std::strncmp(what, "Lua", 3) != 0) return nullptr;

  FrontSlot& slot = FrontFor(key);
  if (slot.used && slot.key == key) return slot.info;
  auto found = g_functionCache.find(key);
  LuaFunctionInfo* info;
  if (found != g_functionCache.end()) {
    info = found->second;
  } else {
    info = Describe(L, ar);
    g_functionCache.emplace(key, info);
  }
  slot = {key, true, info};
  return info;
}

}  // namespace kel::lua
