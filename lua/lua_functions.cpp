// lua_functions.cpp - function identification and the cache of display names.
#include "lua/lua_functions.h"

#include <cstring>
#include <string>
#include <vector>

#include "lua/function_table.h"
#include "core/forever.h"
#include "platform/platform.h"
#include "plugin/settings.h"

namespace kel::lua {

namespace {

// Live functions by address, each with the name id of its display name (0: never
// profiled). An entry goes when the runtime frees the function's memory (the allocator
// watch below), so a new function at the same address is described afresh. Closures made
// again and again, and functions whose display name comes round again, share the one id
// the name registry keeps for the text.
// Made at load and never destroyed: a state may free blocks through the watch as late as
// the process's own exit.
Forever<FunctionTable<CachedFunction>> g_byAddress;
Forever<std::string> g_scratch;  // the display name being built; keeps its capacity

// Appends n in decimal (what "%d" writes), without the cost of a formatted print per function.
void AppendDecimal(std::string& out, int n) {
  char digits[12];
  int at = sizeof digits;
  unsigned u = n < 0 ? 0u - unsigned(n) : unsigned(n);
  do digits[--at] = char('0' + u % 10); while (u /= 10);
  if (n < 0) digits[--at] = '-';
  out.append(digits + at, sizeof digits - size_t(at));
}

bool StartsWith(const char* text, const char* prefix, size_t n) { return std::strncmp(text, prefix, n) == 0; }

// Metamethod handlers stay unprofiled: 5.3 and LuaJIT name them "__index"/"__newindex",
// 5.4 "index"/"newindex" with namewhat "metamethod".
bool IsIndexHandler(const char* name, const char* namewhat) {
  if (StartsWith(name, "__index", 7) || StartsWith(name, "__newindex", 10)) return true;
  return g_lua.generation == Generation::Lua54 && namewhat && std::strcmp(namewhat, "metamethod") == 0 &&
         (StartsWith(name, "index", 5) || StartsWith(name, "newindex", 8));
}

// The name id of a function met for the first time at its address, or 0.
NameId Describe(lua_State* L, void* ar) {
  if (!g_lua.lua_getinfo(L, "Sn", ar)) return 0;
  const char* what = RecordText(ar, g_record.what);
  if (!what || std::strncmp(what, "Lua", 3) != 0) return 0;
  const char* name = RecordText(ar, g_record.name);
  const char* namewhat = RecordText(ar, g_record.namewhat);
  const char* src = RecordShortSrc(ar);
  int line = RecordInt(ar, g_record.linedefined);
  if (!name) name = "";
  if (line == -1) return 0;
  if (*name && IsIndexHandler(name, namewhat)) return 0;
  if (!*name && !*src) return 0;

  size_t nameLength = std::strlen(name);
  if (nameLength == 0) g_scratch->assign("unknown");
  else g_scratch->assign(name, nameLength >= 50 ? 49 : nameLength);
  *g_scratch += '@';
  if (*src) {
    *g_scratch += src;
    *g_scratch += ':';
    AppendDecimal(*g_scratch, line);
  } else {
    *g_scratch += "unknown:-1";
  }
  return Intern(g_scratch->c_str());
}

// The allocator watch: kel's allocator in front of the state's own, which forgets a function
// the moment its memory is freed, before the runtime can hand the address out again.
struct Watch {
  Alloc original;
  void* ud;
};
// One per allocator watched, reused when it comes back; kept for the process, since freed
// blocks may pass through a watch after its state was unwatched.
Forever<std::vector<Watch*>> g_watches;

void Forget(void* block) {
  // Only the main thread's hook fills the table; another thread must not touch it.
  if (g_byAddress->size() != 0 && platform::CurrentThreadId() == MainThread())
    g_byAddress->Remove(reinterpret_cast<uintptr_t>(block));
}

void* WatchedAlloc(void* ud, void* ptr, size_t osize, size_t nsize) {
  const Watch* watch = static_cast<const Watch*>(ud);
  if (ptr && nsize == 0) Forget(ptr);
  void* result = watch->original(watch->ud, ptr, osize, nsize);
  if (ptr && nsize != 0 && result && result != ptr) Forget(ptr);  // moved: the old block is free
  return result;
}

}  // namespace

NameId IdentifyFunction(lua_State* L, void* ar, uintptr_t* at) {
  if (!g_lua.lua_getinfo(L, "f", ar)) return 0;
  uintptr_t address = reinterpret_cast<uintptr_t>(g_lua.lua_topointer(L, -1));
  g_lua.lua_settop(L, -2);
  if (at) *at = address;
  return address ? IdentifyAddress(L, ar, address) : Describe(L, ar);
}

NameId IdentifyAddress(lua_State* L, void* ar, uintptr_t address) {
  if (CachedFunction* slot = g_byAddress->Find(address)) return slot->id;
  NameId id = Describe(L, ar);
  g_byAddress->Add(address, {id, nullptr});
  return id;
}

MonoMethodCallNode** NodeHint(uintptr_t address) {
  CachedFunction* slot = address ? g_byAddress->Find(address) : nullptr;
  return slot ? &slot->lastNode : nullptr;
}

void WatchFunctionLifetimes(lua_State* L) {
  if (!g_lua.lua_getallocf || !g_lua.lua_setallocf) return;
  void* ud = nullptr;
  Alloc current = g_lua.lua_getallocf(L, &ud);
  if (current == WatchedAlloc) return;
  Watch* watch = nullptr;
  for (Watch* w : *g_watches)
    if (w->original == current && w->ud == ud) watch = w;
  if (!watch) {
    watch = new Watch{current, ud};
    g_watches->push_back(watch);
  }
  g_lua.lua_setallocf(L, WatchedAlloc, watch);
}

void StopWatchingFunctionLifetimes(lua_State* L) {
  if (g_lua.lua_getallocf && g_lua.lua_setallocf) {
    void* ud = nullptr;
    if (g_lua.lua_getallocf(L, &ud) == WatchedAlloc) {
      const Watch* watch = static_cast<const Watch*>(ud);
      g_lua.lua_setallocf(L, watch->original, watch->ud);
    }
  }
  // Unwatched, an address may be freed and reused unseen: start over when the hook returns.
  g_byAddress->Clear();
}

size_t CachedFunctionCount() { return g_byAddress->size(); }

}  // namespace kel::lua
