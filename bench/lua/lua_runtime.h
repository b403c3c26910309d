// lua_runtime.h - a real Lua runtime for the benchmarks, loaded by path as the game embeds it.
#pragma once
#include <dlfcn.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

struct lua_State;

namespace luabench {

struct Runtime {
  const char* name;
  const char* file;
};

// Debian's runtimes: 5.1, 5.3, 5.4 and LuaJIT.
inline const Runtime kRuntimes[] = {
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

using Hook = void (*)(lua_State*, void*);

// The few C functions a benchmark needs to drive a state, from the library kel binds.
class LuaLibrary {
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
    Sym("lua_pushvalue", pushvalue);
    Sym("lua_tolstring", tolstring);
    Sym("lua_sethook", sethook);
    Sym("lua_getinfo", getinfo);
    return newstate && openlibs && loadstring && (loadbuffer || loadbufferx) && (pcall || pcallk) && sethook &&
           getinfo;
  }

  lua_State* NewState() {
    lua_State* L = newstate();
    openlibs(L);
    return L;
  }

  // Loads code as a chunk named chunkname, or by its own text when chunkname is null, and
  // leaves the chunk on the stack; false (with a message) on failure.
  bool Load(lua_State* L, const std::string& code, const char* chunkname) {
    int status = !chunkname     ? loadstring(L, code.c_str())
                 : loadbufferx ? loadbufferx(L, code.data(), code.size(), chunkname, nullptr)
                               : loadbuffer(L, code.data(), code.size(), chunkname);
    return status == 0 || Fail(L);
  }

  // Calls the function at stack index idx (left in place); false (with a message) on error.
  bool CallAt(lua_State* L, int idx) {
    pushvalue(L, idx);
    int status = pcall ? pcall(L, 0, 0, 0) : pcallk(L, 0, 0, 0, 0, nullptr);
    return status == 0 || Fail(L);
  }

  bool Run(lua_State* L, const std::string& code) {
    if (!Load(L, code, "=bench")) return false;
    bool ok = CallAt(L, -1);
    settop(L, -2);
    return ok;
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
  void (*pushvalue)(lua_State*, int) = nullptr;
  const char* (*tolstring)(lua_State*, int, size_t*) = nullptr;
  void (*sethook)(lua_State*, Hook, int, int) = nullptr;
  int (*getinfo)(lua_State*, const char*, void*) = nullptr;

 private:
  template <typename F> void Sym(const char* name, F& slot) { slot = reinterpret_cast<F>(dlsym(lib_, name)); }
  bool Fail(lua_State* L) {
    const char* text = tolstring(L, -1, nullptr);
    std::fprintf(stderr, "lua error: %s\n", text ? text : "(none)");
    settop(L, -2);
    return false;
  }
  void* lib_ = nullptr;
};

}  // namespace luabench
