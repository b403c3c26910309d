// lua_api.cpp - binding the game's Lua runtime and choosing its generation.
#include "lua/lua_api.h"

#include <cstdarg>
#include <type_traits>

#include "platform/platform.h"

namespace kel::lua {

// Binds a Lua runtime by path and hides the differences between its generations from callers.
// BindLua fills the function table g_lua, then infers the generation from which names were found
// and stores the matching record offsets and registry index. HookUsable and DumpUsable then tell
// whether enough names exist for each use. Gc, ToNumber, RawGetP and RawSetP pick the call that
// the bound runtime offers, so they need a successful BindLua first.
LuaApi g_lua;
RecordLayout g_record;

namespace {

// The activation record as each generation lays it out (the runtime's default
// 60-byte short_src). Only the offsets are used.
struct Record51 {  // 5.1, LuaJIT
  int event;
  const char* name;
  const char* namewhat;
  const char* what;
  const char* source;
  int currentline;
  int nups;
  int linedefined;
  int lastlinedefined;
  char short_src[60];
  int i_ci;
};

// nups moves behind the line fields here, so with 64-bit pointers linedefined sits at offset 44,
// not at 48 as in Record51.
struct Record52 {  // 5.2, 5.3
  int event;
  const char* name;
  const char* namewhat;
  const char* what;
  const char* source;
  int currentline;
  int linedefined;
  int lastlinedefined;
  unsigned char nups;
  unsigned char nparams;
  char isvararg;
  char istailcall;
  char short_src[60];
  void* i_ci;
};

struct Record54 {  // 5.4
  int event;
  const char* name;
  const char* namewhat;
  const char* what;
  const char* source;
  // This length shifts all later fields: with 64-bit pointers currentline is at 48, not 40.
  size_t srclen;
  int currentline;
  int linedefined;
  int lastlinedefined;
  unsigned char nups;
  unsigned char nparams;
  char isvararg;
  char istailcall;
  unsigned short ftransfer;
  unsigned short ntransfer;
  char short_src[60];
  void* i_ci;
};

// The longest record, 136 bytes with 64-bit pointers, must fit in half of the 512-byte buffer; the
// other half is the margin for a larger short_src.
static_assert(sizeof(Record54) <= sizeof(ActivationRecord) / 2, "record room too small");

// The last value tells RecordFrame whether to read i_ci as a pointer or as an int.
template <typename R> RecordLayout LayoutOf() {
  return {offsetof(R, event),       offsetof(R, name),        offsetof(R, namewhat), offsetof(R, what),
          offsetof(R, currentline), offsetof(R, linedefined), offsetof(R, short_src), offsetof(R, i_ci),
          std::is_pointer<decltype(R::i_ci)>::value};
}

// Pseudo-index of the registry: -10000 in 5.1 and LuaJIT, -LUAI_MAXSTACK - 1000 after.
constexpr int kRegistryEarlier = -10000;
constexpr int kRegistryLater = -1001000;

// Set before loading, so a failed first attempt is final too.
bool g_bindTried = false;
bool g_bindResult = false;

template <typename F> void Find(void* lib, const char* name, F& slot) {
  slot = reinterpret_cast<F>(platform::FindSymbol(lib, name));
}

void FindAll(void* lib) {
#define KEL_LUA_FIND(result, name, params) Find(lib, #name, g_lua.name);
  KEL_LUA_API(KEL_LUA_FIND)
#undef KEL_LUA_FIND
}

// Goes by exported names, so FindAll must run first. A library with none of these names still
// counts as Earlier and as bound, which is why the usability checks test each entry.
void ChooseGeneration() {
  LuaApi& a = g_lua;
  bool pointerKeys = a.lua_rawgetp && a.lua_rawsetp;
  if (pointerKeys && a.lua_getuservalue) {
    a.generation = Generation::Later;
    g_record = LayoutOf<Record52>();
  } else if (pointerKeys && a.lua_getiuservalue) {
    a.generation = Generation::Lua54;
    g_record = LayoutOf<Record54>();
  } else {
    a.generation = Generation::Earlier;
    g_record = LayoutOf<Record51>();
  }
  a.registryIndex = a.generation == Generation::Earlier ? kRegistryEarlier : kRegistryLater;
}

// With 5 values on the stack, -1 becomes 5. Positive indices and those at or below the registry
// index pass unchanged.
int AbsoluteIndex(lua_State* L, int idx) {
  return idx < 0 && idx > g_lua.registryIndex ? idx + g_lua.lua_gettop(L) + 1 : idx;
}

}  // namespace

bool BindLua(const char* path) {
  if (g_bindTried) return g_bindResult;
  g_bindTried = true;
  void* lib = platform::LoadLibraryUtf8(path);
  if (!lib) return false;
  FindAll(lib);
  ChooseGeneration();
  g_bindResult = true;
  return true;
}

bool HookUsable() {
  const LuaApi& a = g_lua;
  return LuaBound() && a.lua_sethook && a.lua_getinfo && a.lua_getstack && a.lua_topointer && a.lua_settop &&
         a.lua_gc;
}

bool DumpUsable() {
  const LuaApi& a = g_lua;
  bool common = LuaBound() && a.lua_getinfo && a.lua_getstack && a.lua_topointer && a.lua_settop && a.luaL_newstate &&
                a.lua_close && a.lua_createtable && a.lua_gettop && a.lua_checkstack && a.lua_pushvalue &&
                a.lua_pushnil && a.lua_pushboolean && a.lua_pushlstring && a.lua_type && a.lua_typename &&
                a.lua_tothread && a.lua_isstring && a.lua_tolstring && a.lua_toboolean && a.lua_next && a.lua_rawget &&
                a.lua_getmetatable && a.lua_getupvalue && a.lua_getlocal && a.lua_pushthread && a.lua_setfield &&
                (a.lua_tonumber || a.lua_tonumberx);
  if (!common) return false;
  if (a.generation == Generation::Earlier) {
    // The substitute also needs lua_rawget, already required above.
    bool getp = a.lua_rawgetp || a.lua_pushlightuserdata;
    bool setp = a.lua_rawsetp || (a.lua_pushlightuserdata && a.lua_insert && a.lua_rawset);
    return getp && setp && a.lua_getfenv;
  }
  return true;
}

int Gc(lua_State* L, int what) {
  // Variadic arguments can be passed differently from fixed ones, so 5.4 needs the cast.
  if (g_lua.generation == Generation::Lua54) return reinterpret_cast<int (*)(lua_State*, int, ...)>(g_lua.lua_gc)(L, what, 0);
  return g_lua.lua_gc(L, what, 0);
}

double ToNumber(lua_State* L, int idx) {
  if (g_lua.lua_tonumber) return g_lua.lua_tonumber(L, idx);
  return g_lua.lua_tonumberx(L, idx, nullptr);
}

void RawGetP(lua_State* L, int idx, const void* p) {
  if (g_lua.lua_rawgetp) return g_lua.lua_rawgetp(L, idx, p);
  // Resolved before the push, which would shift what a negative index refers to.
  idx = AbsoluteIndex(L, idx);
  g_lua.lua_pushlightuserdata(L, const_cast<void*>(p));
  g_lua.lua_rawget(L, idx);
}

void RawSetP(lua_State* L, int idx, const void* p) {
  if (g_lua.lua_rawsetp) return g_lua.lua_rawsetp(L, idx, p);
  idx = AbsoluteIndex(L, idx);
  g_lua.lua_pushlightuserdata(L, const_cast<void*>(p));
  // The value was on top before the key was pushed; lua_rawset expects the key below the value and
  // pops both.
  g_lua.lua_insert(L, -2);
  g_lua.lua_rawset(L, idx);
}

}  // namespace kel::lua
