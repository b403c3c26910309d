// lua_dump_wine.cpp - the DLL's Lua object dump on chains a million links long, on the
// 1 MB main-thread stack a Windows game gets, against a stand-in Lua runtime DLL.
// Usage: lua_dump_wine PATH-TO-kel.dll PATH-TO-fake_lua.dll
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string WindowsPath(std::string path) {
  if (!path.empty() && path[0] == '/') path = "Z:" + path;
  for (char& c : path)
    if (c == '/') c = '\\';
  return path;
}

template <class F>
F Export(HMODULE module, const char* name) {
  F f = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
  if (!f) {
    std::printf("FAILED: export %s not found\n", name);
    std::exit(1);
  }
  return f;
}

std::vector<std::string> Lines(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

struct Chain {
  const char* name;
  int kind;     // fake_build_chain's kind
  int row;      // its line in the ".lo" file: 1 tables, 2 functions, 3 threads, 4 userdata
  long fewest;  // links that must be counted
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::printf("usage: lua_dump_wine kel.dll fake_lua.dll\n");
    return 2;
  }
  std::string kelPath = WindowsPath(argv[1]), luaPath = WindowsPath(argv[2]);
  HMODULE kel = LoadLibraryA(kelPath.c_str());
  HMODULE lua = LoadLibraryA(luaPath.c_str());
  if (!kel || !lua) {
    std::printf("FAILED: cannot load %s or %s\n", kelPath.c_str(), luaPath.c_str());
    return 1;
  }
  auto start = Export<bool (*)(const char*, uint8_t, uint8_t)>(kel, "StartLuaOn");
  auto setMap = Export<bool (*)(const char*)>(kel, "lua_setmap_path");
  auto dump = Export<void (*)(void*, const char*, uint8_t)>(kel, "LuaDumpObj");
  auto newState = Export<void* (*)()>(lua, "luaL_newstate");
  auto gettop = Export<int (*)(void*)>(lua, "lua_gettop");
  auto build = Export<void (*)(void*, int, int)>(lua, "fake_build_chain");
  if (!start(luaPath.c_str(), 0, 0) || !setMap("lua_dump_wine.map")) {
    std::printf("FAILED: StartLuaOn or lua_setmap_path\n");
    return 1;
  }

  const int links = 1000000;
  // Metatables and threads are walked to the end (each thread on its own stack); value
  // chains end at the dump's bound of 3000 slots on one stack.
  const Chain chains[] = {
      {"metatables", 0, 1, 990000}, {"table fields", 1, 1, 1000}, {"upvalues", 2, 2, 1000},
      {"coroutines", 3, 3, links},  {"userdata", 4, 4, 700},
  };
  int failures = 0;
  for (const Chain& chain : chains) {
    void* L = newState();
    build(L, chain.kind, links);
    std::string base = std::string("lua_dump_wine_") + std::to_string(chain.kind);
    dump(L, base.c_str(), 1);
    std::vector<std::string> lo = Lines(base + ".lo");
    long counted =
        lo.size() == 5 ? std::atol(lo[size_t(chain.row)].substr(lo[size_t(chain.row)].rfind(',') + 1).c_str()) : -1;
    bool ok = counted >= chain.fewest && gettop(L) == 0 && Lines(base + ".lk").size() > 2;
    std::printf("%s %-12s %ld counted\n", ok ? "ok    " : "FAILED", chain.name, counted);
    failures += !ok;
  }
  return failures == 0 ? 0 : 1;
}
