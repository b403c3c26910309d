// lua_runtime.cpp - the few Lua C functions the demo needs, looked up in the loaded library.
#include "lua_runtime.h"

#include <dlfcn.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iterator>

namespace demo {

namespace {
// Only pointers to the state are passed around, so a declaration is enough and no Lua header is
// needed.
struct lua_State;
using KFunction = int (*)(lua_State*, int, intptr_t);

// Hand-written signatures that must match the 5.3 library. The names are the real exports:
// lua_pcall and luaL_loadbuffer are macros there, so lua_pcallk and luaL_loadbufferx are used. The
// table is shared by all LuaRuntime objects, and a later Open overwrites it.
struct Api {
  lua_State* (*luaL_newstate)();
  void (*luaL_openlibs)(lua_State*);
  int (*luaL_loadbufferx)(lua_State*, const char*, size_t, const char*, const char*);
  int (*lua_pcallk)(lua_State*, int, int, int, intptr_t, KFunction);
  int (*lua_getglobal)(lua_State*, const char*);
  void (*lua_pushinteger)(lua_State*, long long);
  const char* (*lua_tolstring)(lua_State*, int, size_t*);
  void (*lua_settop)(lua_State*, int);
} g_api;

template <class F>
bool Find(void* library, F& slot, const char* name) {
  slot = reinterpret_cast<F>(dlsym(library, name));
  return slot != nullptr;
}
}  // namespace

bool LuaRuntime::Open(const std::string& libraryPath) {
  // RTLD_GLOBAL lets libraries loaded later resolve the Lua functions from this copy.
  library_ = dlopen(libraryPath.c_str(), RTLD_NOW | RTLD_GLOBAL);
  if (!library_) {
    error_ = "cannot load " + libraryPath;
    return false;
  }
  // The single & evaluates every lookup, so all slots are filled or nulled in one pass. A Lua 5.1
  // library, for example, fails here because it has no lua_pcallk.
  bool ok = Find(library_, g_api.luaL_newstate, "luaL_newstate") &
            Find(library_, g_api.luaL_openlibs, "luaL_openlibs") &
            Find(library_, g_api.luaL_loadbufferx, "luaL_loadbufferx") & Find(library_, g_api.lua_pcallk, "lua_pcallk") &
            Find(library_, g_api.lua_getglobal, "lua_getglobal") &
            Find(library_, g_api.lua_pushinteger, "lua_pushinteger") &
            Find(library_, g_api.lua_tolstring, "lua_tolstring") & Find(library_, g_api.lua_settop, "lua_settop");
  if (!ok) {
    error_ = libraryPath + " is not a Lua 5.3 runtime";
    return false;
  }
  lua_State* L = g_api.luaL_newstate();
  if (!L) {
    error_ = "luaL_newstate failed";
    return false;
  }
  g_api.luaL_openlibs(L);
  // Stored last, so a first Open that fails leaves the state null and RunFile and Call refuse to
  // run.
  state_ = L;
  return true;
}

// On failure the error message is on top of the stack.
bool LuaRuntime::Finish(int status, const char* what) {
  lua_State* L = static_cast<lua_State*>(state_);
  if (status == 0) return true;
  // Null when the error value is neither a string nor a number, for instance a table; the text
  // "error" stands in then.
  const char* message = g_api.lua_tolstring(L, -1, nullptr);
  // Copied before the stack is cleared, since Lua may free the string once nothing refers to it.
  error_ = std::string(what) + ": " + (message ? message : "error");
  // Empties the whole stack, so repeated failures, such as one per frame, do not pile up values.
  g_api.lua_settop(L, 0);
  return false;
}

// The chunk name drops the directory: "/data/game.lua" becomes "@game.lua". For a path without a
// slash, npos + 1 wraps to 0 and the whole path is kept.
bool LuaRuntime::RunFile(const std::string& path) {
  if (!state_) return false;
  std::ifstream in(path, std::ios::binary);
  if (!in.is_open()) {
    error_ = "cannot read " + path;
    return false;
  }
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Named after the file alone, so that profiles show "update@game.lua:46" wherever it lives.
  const std::string chunk = "@" + path.substr(path.find_last_of('/') + 1);
  lua_State* L = static_cast<lua_State*>(state_);
  // Loading only compiles the text and pushes it as a function; a syntax error returns here before
  // anything runs.
  if (!Finish(g_api.luaL_loadbufferx(L, text.data(), text.size(), chunk.c_str(), nullptr), path.c_str())) return false;
  // Zero arguments and zero results: the call pops the function and leaves the stack as it was.
  return Finish(g_api.lua_pcallk(L, 0, 0, 0, 0, nullptr), path.c_str());
}

bool LuaRuntime::Call(const char* name, long long number) {
  if (!state_) return false;
  lua_State* L = static_cast<lua_State*>(state_);
  // The function has to be pushed before its argument. An undefined name pushes nil, and the
  // protected call then fails with an ordinary error message.
  g_api.lua_getglobal(L, name);
  g_api.lua_pushinteger(L, number);
  return Finish(g_api.lua_pcallk(L, 1, 0, 0, 0, nullptr), name);
}

}  // namespace demo
