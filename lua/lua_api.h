// lua_api.h - the game's Lua runtime, bound by path: its C functions and record layout.
#pragma once
#include <cstddef>
#include <cstdint>

namespace kel::lua {

struct lua_State;  // opaque: the runtime's own

// The API generations kel can drive. Earlier: 5.1 and LuaJIT (function environments).
// Later: 5.2 and 5.3. Lua54: 5.4, with a longer activation record and per-index user values.
enum class Generation : int32_t { None = 0, Earlier = 1, Later = 2, Lua54 = 3 };

// Hook events that every generation shares; event 4 differs (see the call hook).
constexpr int kHookCall = 0;
constexpr int kHookReturn = 1;
constexpr int kHookTail = 4;
constexpr int kMaskCall = 1;
constexpr int kMaskReturn = 2;
constexpr int kGcCount = 3;

// Lua type numbers (the same in every generation).
constexpr int kTypeNil = 0;
constexpr int kTypeBoolean = 1;
constexpr int kTypeLightUserdata = 2;
constexpr int kTypeNumber = 3;
constexpr int kTypeString = 4;
constexpr int kTypeTable = 5;
constexpr int kTypeFunction = 6;
constexpr int kTypeUserdata = 7;
constexpr int kTypeThread = 8;

using Hook = void (*)(lua_State* L, void* ar);
// The state's memory allocator: frees when nsize is 0.
using Alloc = void* (*)(void* ud, void* ptr, size_t osize, size_t nsize);

// Every C function kel binds, once: X(result, name, parameters). The list expands into the
// fields of LuaApi and into the lookups that fill them. Results that differ between
// generations and are never read (lua_sethook, lua_rawget, lua_pushlstring...) are void here;
// lua_gc is (L, what, data) up to 5.3 and (L, what, ...) in 5.4, so it is called through Gc.
#define KEL_LUA_API(X)                                             \
  /* call hook */                                                  \
  X(void, lua_sethook, (lua_State*, Hook, int, int))               \
  X(int, lua_getinfo, (lua_State*, const char*, void*))            \
  X(int, lua_getstack, (lua_State*, int, void*))                   \
  X(const void*, lua_topointer, (lua_State*, int))                 \
  X(void, lua_settop, (lua_State*, int))                           \
  X(int, lua_gc, (lua_State*, int, int))                           \
  X(Alloc, lua_getallocf, (lua_State*, void**))                    \
  X(void, lua_setallocf, (lua_State*, Alloc, void*))               \
  /* object dump */                                                \
  X(lua_State*, luaL_newstate, ())                                 \
  X(void, lua_close, (lua_State*))                                 \
  X(void, lua_createtable, (lua_State*, int, int))                 \
  X(int, lua_gettop, (lua_State*))                                 \
  X(void, luaL_checkstack, (lua_State*, int, const char*))         \
  X(int, lua_checkstack, (lua_State*, int)) /* fails, never raises */ \
  X(void*, lua_upvalueid, (lua_State*, int, int)) /* 5.2 on */       \
  X(void, lua_pushvalue, (lua_State*, int))                        \
  X(void, lua_pushnil, (lua_State*))                               \
  X(void, lua_pushboolean, (lua_State*, int))                      \
  X(void, lua_pushlstring, (lua_State*, const char*, size_t))      \
  X(int, lua_type, (lua_State*, int))                              \
  X(const char*, lua_typename, (lua_State*, int))                  \
  X(lua_State*, lua_tothread, (lua_State*, int))                   \
  X(int, lua_isstring, (lua_State*, int))                          \
  X(const char*, lua_tolstring, (lua_State*, int, size_t*))        \
  X(int, lua_toboolean, (lua_State*, int))                         \
  X(int, lua_next, (lua_State*, int))                              \
  X(void, lua_rawget, (lua_State*, int))                           \
  X(int, lua_getmetatable, (lua_State*, int))                      \
  X(const char*, lua_getupvalue, (lua_State*, int, int))           \
  X(const char*, lua_getlocal, (lua_State*, const void*, int))     \
  X(int, lua_pushthread, (lua_State*))                             \
  X(int, luaL_error, (lua_State*, const char*, ...)) /* unused */  \
  X(void, lua_setfield, (lua_State*, int, const char*))            \
  /* by generation */                                              \
  X(double, lua_tonumber, (lua_State*, int))                       \
  X(double, lua_tonumberx, (lua_State*, int, int*))                \
  X(void, lua_rawgetp, (lua_State*, int, const void*))             \
  X(void, lua_rawsetp, (lua_State*, int, const void*))             \
  X(void, lua_getuservalue, (lua_State*, int))                     \
  X(int, lua_getiuservalue, (lua_State*, int, int))                \
  X(void, lua_getfenv, (lua_State*, int))                          \
  X(void, lua_pushlightuserdata, (lua_State*, void*))              \
  X(void, lua_insert, (lua_State*, int))                           \
  X(void, lua_rawset, (lua_State*, int))                           \
  X(int, luaJIT_setmode, (lua_State*, int, int)) /* LuaJIT only: tells it apart */

// Entries are null when the library lacks the name.
struct LuaApi {
#define KEL_LUA_FIELD(result, name, params) result(*name) params = nullptr;
  KEL_LUA_API(KEL_LUA_FIELD)
#undef KEL_LUA_FIELD

  Generation generation = Generation::None;
  int registryIndex = 0;
};

extern LuaApi g_lua;

// Loads the library and looks every name up. Only the first call loads; later calls
// return its result, whatever path they pass.
bool BindLua(const char* path);
inline bool LuaBound() { return g_lua.generation != Generation::None; }
// The runtime has what the call hook and the object dump call.
bool HookUsable();
bool DumpUsable();

// Field offsets of the activation record of the bound generation.
struct RecordLayout {
  size_t event, name, namewhat, what, currentline, linedefined, shortSrc;
  size_t frame;       // i_ci: which call frame the record is for
  bool framePointer;  // i_ci is a pointer (5.2 on), else an int
};
extern RecordLayout g_record;

// Room for the longest record of any generation, with a margin for builds with a larger
// short_src; lua_getstack and lua_getinfo fill it in the bound layout.
struct alignas(8) ActivationRecord {
  unsigned char bytes[512];
};

inline int RecordInt(const void* ar, size_t at) {
  return *reinterpret_cast<const int*>(static_cast<const unsigned char*>(ar) + at);
}
inline const char* RecordText(const void* ar, size_t at) {
  return *reinterpret_cast<const char* const*>(static_cast<const unsigned char*>(ar) + at);
}
inline const char* RecordShortSrc(const void* ar) {
  return reinterpret_cast<const char*>(static_cast<const unsigned char*>(ar) + g_record.shortSrc);
}

// The call frame a hook event or lua_getstack record is for: equal for the same frame seen
// either way while it runs. 5.1 gives the frame's index, LuaJIT its stack slot (and
// lua_getstack the next frame's size above bit 16), later generations its CallInfo.
inline uint64_t RecordFrame(const void* ar) {
  const unsigned char* at = static_cast<const unsigned char*>(ar) + g_record.frame;
  if (g_record.framePointer) return uint64_t(*reinterpret_cast<const uintptr_t*>(at));
  return uint64_t(*reinterpret_cast<const int*>(at) & 0xffff);
}

// lua_gc (L, what, 0) in the calling convention of the bound generation.
int Gc(lua_State* L, int what);
// A number read with lua_tonumber, or lua_tonumberx (L, idx, NULL) when that is what exists.
double ToNumber(lua_State* L, int idx);
// lua_rawgetp / lua_rawsetp, or their substitutes where the runtime lacks them.
void RawGetP(lua_State* L, int idx, const void* p);
void RawSetP(lua_State* L, int idx, const void* p);

}  // namespace kel::lua
