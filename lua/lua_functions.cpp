// lua_functions.cpp - function identification and the cache of display names.
#include "lua/lua_functions.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "lua/function_table.h"
#include "core/forever.h"
#include "platform/platform.h"
#include "plugin/settings.h"

namespace kel::lua {

namespace {

// What the cache keeps for a function, in one word so that a slot takes a quarter of a cache
// line: 0 for a function never profiled; else the node it was last entered as, whose key is
// the function's name id; or, until it is first entered, the name id with the low bit set
// (ids are addresses of aligned records, so that bit is free).
class FunctionWord {
 public:
  static FunctionWord Unentered(NameId id) { return FunctionWord(id ? uintptr_t(id) | 1 : 0); }
  NameId Id() const { return bits_ & 1 ? bits_ & ~uintptr_t(1) : bits_ ? EnteredAs()->key : 0; }
  MonoMethodCallNode* EnteredAs() const {
    return bits_ & 1 ? nullptr : reinterpret_cast<MonoMethodCallNode*>(bits_);
  }
  void Enter(MonoMethodCallNode* node) { bits_ = reinterpret_cast<uintptr_t>(node); }
  FunctionWord() = default;

 private:
  explicit FunctionWord(uintptr_t bits) : bits_(bits) {}
  uintptr_t bits_ = 0;
};
static_assert(alignof(NameRecord) >= 2, "interned ids leave the low bit free");

// Live functions by address. An entry goes when the runtime frees the function's memory
// (the allocator watch below), so a new function at the same address is described afresh.
// Closures made again and again, and functions whose display name comes round again, share
// the one id the name registry keeps for the text.
// Made at load and never destroyed: a state may free blocks through the watch as late as
// the process's own exit.
Forever<FunctionTable<FunctionWord>> g_byAddress;
Forever<std::string> g_scratch;  // the display name being built; keeps its capacity

// Whether text begins with prefix, compared in place: this runs for every new closure.
bool StartsWith(const char* text, const char* prefix) {
  for (; *prefix; ++text, ++prefix)
    if (*text != *prefix) return false;
  return true;
}

// Whether the NUL-terminated texts agree in their first n characters (or up to their end).
bool SameText(const char* a, const char* b, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (a[i] != b[i]) return false;
    if (a[i] == 0) return true;
  }
  return true;
}

// Names of 50 characters or more are cut to their first 49.
constexpr size_t kBaseRoom = 49;

// Display name ids by the parts the name is made of: the runtime's name (as far as it is
// shown), short_src and linedefined. A new closure of a definition already named, called
// under the same name, brings the same parts, and is given the id without formatting its
// name or searching the registry. Entries are checked by their text; the runtime's string
// addresses only choose the entry, since those strings come and go.
struct NameParts {
  NameId id = 0;
  int line = 0;
  char base[kBaseRoom + 1] = {};
  char src[128] = {};

  bool Holds(const char* name, const char* s, int l) const {
    return id && line == l && SameText(base, name, kBaseRoom) && SameText(src, s, sizeof src);
  }
};
constexpr size_t kNameCacheSize = 256;
Forever<std::array<NameParts, kNameCacheSize>> g_nameCache;

// Appends n in decimal (what "%d" writes), without the cost of a formatted print per function.
void AppendDecimal(std::string& out, int n) {
  char digits[12];
  int at = sizeof digits;
  unsigned u = n < 0 ? 0u - unsigned(n) : unsigned(n);
  do digits[--at] = char('0' + u % 10); while (u /= 10);
  if (n < 0) digits[--at] = '-';
  out.append(digits + at, sizeof digits - size_t(at));
}

// Metamethod handlers stay unprofiled: 5.3 and LuaJIT name them "__index"/"__newindex",
// 5.4 "index"/"newindex" with namewhat "metamethod".
bool IsIndexHandler(const char* name, const char* namewhat) {
  if (StartsWith(name, "__index") || StartsWith(name, "__newindex")) return true;
  return g_lua.generation == Generation::Lua54 && (StartsWith(name, "index") || StartsWith(name, "newindex")) &&
         namewhat && std::strcmp(namewhat, "metamethod") == 0;
}

// The display name: base "@" tail, where base is the name (cut), or "unknown" without one,
// and tail is short_src ":" linedefined, or "unknown:-1" without a short_src.
NameId InternDisplayName(const char* name, const char* src, int line) {
  size_t nameLength = std::strlen(name);
  if (nameLength == 0) g_scratch->assign("unknown");
  else g_scratch->assign(name, nameLength > kBaseRoom ? kBaseRoom : nameLength);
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

// The name id of a function met for the first time at its address, or 0.
NameId Describe(lua_State* L, void* ar) {
  if (!g_lua.lua_getinfo(L, "Sn", ar)) return 0;
  const char* what = RecordText(ar, g_record.what);
  if (!what || !StartsWith(what, "Lua")) return 0;
  const char* name = RecordText(ar, g_record.name);
  const char* namewhat = RecordText(ar, g_record.namewhat);
  const char* src = RecordShortSrc(ar);
  int line = RecordInt(ar, g_record.linedefined);
  if (!name) name = "";
  if (line == -1) return 0;
  if (*name && IsIndexHandler(name, namewhat)) return 0;
  if (!*name && !*src) return 0;

  NameParts& parts = (*g_nameCache)[(reinterpret_cast<uintptr_t>(name) >> 3 ^ unsigned(line) * 0x9E3779B1u) %
                                    kNameCacheSize];
  if (parts.Holds(name, src, line)) return parts.id;
  NameId id = InternDisplayName(name, src, line);
  size_t srcLength = std::strlen(src);
  if (id && srcLength < sizeof parts.src) {
    size_t baseLength = std::min(std::strlen(name), kBaseRoom);
    parts.id = id;
    parts.line = line;
    std::memcpy(parts.base, name, baseLength);
    parts.base[baseLength] = 0;
    std::memcpy(parts.src, src, srcLength + 1);
  }
  return id;
}

// The allocator watch: kel's allocator in front of the state's own, which forgets a function
// once its memory is freed, before a function the runtime may make at that address is
// identified.
struct Watch {
  Alloc original;
  void* ud;
};
// One per allocator watched, reused when it comes back; kept for the process, since freed
// blocks may pass through a watch after its state was unwatched.
Forever<std::vector<Watch*>> g_watches;

// Only the main thread's hook fills the table; another thread must not touch it.
bool MayTouchTable() { return platform::CurrentThreadId() == MainThread() && g_byAddress->size() != 0; }

// Blocks freed since the table was last brought up to date. A collector frees dozens of
// blocks at a time, whose slots lie all over the table: forgotten one by one, each would
// wait for its own cache miss; gathered, their slots are fetched together first. The table
// is brought up to date before any function is identified (other lookups are of a function
// just identified, which is running and so alive).
constexpr size_t kFreedRoom = 32;
uintptr_t g_freed[kFreedRoom];
size_t g_freedCount = 0;

void ForgetFreed() {
  for (size_t i = 0; i < g_freedCount; ++i) g_byAddress->Prefetch(g_freed[i]);
  for (size_t i = 0; i < g_freedCount; ++i) g_byAddress->Remove(g_freed[i]);
  g_freedCount = 0;
}

void* WatchedAlloc(void* ud, void* ptr, size_t osize, size_t nsize) {
  const Watch* watch = static_cast<const Watch*>(ud);
  void* result = watch->original(watch->ud, ptr, osize, nsize);
  if (!MayTouchTable()) return result;
  if (ptr && (nsize == 0 || (result && result != ptr))) {  // freed, or moved away
    g_freed[g_freedCount++] = reinterpret_cast<uintptr_t>(ptr);
    if (g_freedCount == kFreedRoom) ForgetFreed();
  } else if (!ptr && result && osize == kTypeFunction && g_lua.generation != Generation::Earlier) {
    // A new function (5.2 on tell a new object's type by osize): its slot is fetched now for
    // the lookup of its first call.
    g_byAddress->Prefetch(reinterpret_cast<uintptr_t>(result));
  }
  return result;
}

}  // namespace

NameId IdentifyFunction(lua_State* L, void* ar, uintptr_t* at) {
  ForgetFreed();
  if (!g_lua.lua_getinfo(L, "f", ar)) return 0;
  uintptr_t address = reinterpret_cast<uintptr_t>(g_lua.lua_topointer(L, -1));
  g_lua.lua_settop(L, -2);
  if (at) *at = address;
  return address ? IdentifyAddress(L, ar, address) : Describe(L, ar);
}

NameId IdentifyAddress(lua_State* L, void* ar, uintptr_t address) {
  ForgetFreed();
  if (FunctionWord* word = g_byAddress->Find(address)) {
    // Fetched now, so that the node arrives while the caller checks the stack.
    if (MonoMethodCallNode* node = word->EnteredAs()) __builtin_prefetch(node);
    return word->Id();
  }
  NameId id = Describe(L, ar);
  g_byAddress->Add(address, FunctionWord::Unentered(id));
  return id;
}

MonoMethodCallNode* LastNode(uintptr_t address) {
  FunctionWord* word = address ? g_byAddress->Find(address) : nullptr;
  return word ? word->EnteredAs() : nullptr;
}

void RememberNode(uintptr_t address, MonoMethodCallNode* node) {
  FunctionWord* word = address && node ? g_byAddress->Find(address) : nullptr;
  // A node of another name whose id shares the low 32 bits is not this function's.
  if (word && node->key == word->Id()) word->Enter(node);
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
  g_freedCount = 0;
}

size_t CachedFunctionCount() {
  ForgetFreed();
  return g_byAddress->size();
}

}  // namespace kel::lua
