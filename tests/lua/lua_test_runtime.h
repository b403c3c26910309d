// lua_test_runtime.h - real Lua runtimes for the tests: states made by the very library kel binds.
#pragma once
#include <dlfcn.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "lua/lua_api.h"
#include "tests/support/files.h"
#include "tests/support/scratch.h"

namespace kel::lua::test {

// The shared helpers: whole-file reads, CR LF lines, scratch folders.
using namespace kel::test;

struct RuntimeCase {
  const char* name;  // test-name suffix
  const char* file;  // library file name
};

// Debian's runtimes: 5.1, 5.3, 5.4 and LuaJIT.
inline const RuntimeCase kRuntimes[] = {
    {"Lua51", "liblua5.1.so.0"},
    {"Lua53", "liblua5.3.so.0"},
    {"Lua54", "liblua5.4.so.0"},
    {"LuaJIT", "libluajit-5.1.so.2"},
};

inline std::string RuntimePath(const char* file) {
  for (const char* dir : {"/usr/lib/x86_64-linux-gnu/", "/lib/x86_64-linux-gnu/", "/usr/lib/", "/usr/lib64/"}) {
    std::string path = std::string(dir) + file;
    if (access(path.c_str(), R_OK) == 0) return path;
  }
  return file;
}

// The handful of API calls the tests need to drive a state, taken from the same library
// instance (dlopen of the same path returns the handle kel got).
class LuaRuntime {
 public:
  bool Open(const std::string& path) {
    lib_ = dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL);
    if (!lib_) return false;
    Sym("luaL_newstate", newstate);
    Sym("luaL_openlibs", openlibs);
    Sym("luaL_loadstring", loadstring);
    Sym("luaL_loadbuffer", loadbuffer);
    Sym("luaL_loadbufferx", loadbufferx);
    Sym("lua_pcall", pcall);
    Sym("lua_pcallk", pcallk);
    Sym("lua_close", close);
    Sym("lua_settop", settop);
    Sym("lua_gettop", gettop);
    Sym("lua_tolstring", tolstring);
    Sym("lua_tothread", tothread);
    Sym("lua_getfield", getfield);
    Sym("lua_getglobal", getglobal);
    Sym("lua_newthread", newthread);
    Sym("lua_createtable", createtable);
    Sym("lua_setfield", setfield);
    Sym("luaL_checkstack", checkstack);
    Sym("lua_rawsetp", rawsetp);
    Sym("lua_sethook", sethook);
    Sym("lua_pushcclosure", pushcclosure);
    Sym("lua_setglobal", setglobal);
    Sym("lua_newuserdata", newuserdata);
    Sym("lua_newuserdatauv", newuserdatauv);
    Sym("lua_setmetatable", setmetatable);
    Sym("lua_pushvalue", pushvalue);
    is51 = pcall != nullptr;
    return newstate && openlibs && (loadbuffer || loadbufferx) && (pcall || pcallk);
  }

  lua_State* NewState() {
    lua_State* L = newstate();
    openlibs(L);
    return L;
  }

  // Runs a chunk named chunkname ("=test" gives the short_src "test"); on failure returns
  // the error text, else "".
  std::string Run(lua_State* L, const std::string& code, const char* chunkname = "=test") {
    int loaded = loadbufferx ? loadbufferx(L, code.data(), code.size(), chunkname, nullptr)
                             : loadbuffer(L, code.data(), code.size(), chunkname);
    if (loaded != 0) return Pop(L);
    int status = pcall ? pcall(L, 0, 0, 0) : pcallk(L, 0, 0, 0, 0, nullptr);
    return status == 0 ? "" : Pop(L);
  }

  // Sets the global `name` to the C function f.
  void SetFunction(lua_State* L, const char* name, int (*f)(lua_State*)) {
    pushcclosure(L, f, 0);
    if (setglobal) setglobal(L, name);
    else setfield(L, -10002, name);
  }

  // Pushes a new empty userdata.
  void NewUserdata(lua_State* L) {
    if (newuserdatauv) newuserdatauv(L, 8, 1);
    else newuserdata(L, 8);
  }

  void PushGlobal(lua_State* L, const char* name) {
    if (getglobal) getglobal(L, name);
    else getfield(L, -10002, name);  // the globals pseudo-index of 5.1 and LuaJIT
  }

  lua_State* (*newstate)() = nullptr;
  void (*openlibs)(lua_State*) = nullptr;
  int (*loadstring)(lua_State*, const char*) = nullptr;
  int (*loadbuffer)(lua_State*, const char*, size_t, const char*) = nullptr;
  int (*loadbufferx)(lua_State*, const char*, size_t, const char*, const char*) = nullptr;
  int (*pcall)(lua_State*, int, int, int) = nullptr;
  int (*pcallk)(lua_State*, int, int, int, intptr_t, void*) = nullptr;
  void (*close)(lua_State*) = nullptr;
  void (*settop)(lua_State*, int) = nullptr;
  int (*gettop)(lua_State*) = nullptr;
  const char* (*tolstring)(lua_State*, int, size_t*) = nullptr;
  lua_State* (*tothread)(lua_State*, int) = nullptr;
  void (*getfield)(lua_State*, int, const char*) = nullptr;
  void (*getglobal)(lua_State*, const char*) = nullptr;
  lua_State* (*newthread)(lua_State*) = nullptr;
  void (*createtable)(lua_State*, int, int) = nullptr;
  void (*setfield)(lua_State*, int, const char*) = nullptr;
  void (*checkstack)(lua_State*, int, const char*) = nullptr;
  void (*rawsetp)(lua_State*, int, const void*) = nullptr;
  void (*sethook)(lua_State*, void (*)(lua_State*, void*), int, int) = nullptr;
  void (*pushcclosure)(lua_State*, int (*)(lua_State*), int) = nullptr;
  void (*setglobal)(lua_State*, const char*) = nullptr;
  void* (*newuserdata)(lua_State*, size_t) = nullptr;
  void* (*newuserdatauv)(lua_State*, size_t, int) = nullptr;
  int (*setmetatable)(lua_State*, int) = nullptr;
  void (*pushvalue)(lua_State*, int) = nullptr;
  bool is51 = false;

 private:
  template <typename F> void Sym(const char* name, F& slot) { slot = reinterpret_cast<F>(dlsym(lib_, name)); }
  std::string Pop(lua_State* L) {
    const char* text = tolstring(L, -1, nullptr);
    std::string message = text ? text : "(error)";
    settop(L, -2);
    return message.empty() ? "(empty error)" : message;
  }
  void* lib_ = nullptr;
};

}  // namespace kel::lua::test
