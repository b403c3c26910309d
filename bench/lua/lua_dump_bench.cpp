// lua_dump_bench.cpp - the Lua object dump through the built library's exports, per runtime:
// a dump during deep Lua call stacks (does it grow linearly with depth?), and a dump of a
// million tables with names on against a minimal walk of the same graph. Rounds interleave
// the cases; one child process per runtime, since a process binds one runtime.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <unordered_set>

#include "bench_rounds.h"
#include "fixtures/lua/runtime_loader.h"
#include "kel_library.h"

using kel::lua::lua_State;
using namespace kel::lua::test;

namespace {

// What the benchmark needs of the runtime besides what the test runtime offers.
struct Walking {
  void (*pushvalue)(lua_State*, int);
  void (*pushnil)(lua_State*);
  int (*next)(lua_State*, int);
  int (*type)(lua_State*, int);
  const void* (*topointer)(lua_State*, int);
  int (*getmetatable)(lua_State*, int);
  int registry;
};
Walking g_walk;

struct Kel {
  bool (*StartLuaOn)(const char*, uint8_t, uint8_t);
  bool (*lua_setmap_path)(const char*);
  void (*LuaDumpObj)(void*, const char*, uint8_t);
};
Kel g_kel;

constexpr int kTable = 5;

void (*g_settop)(lua_State*, int) = nullptr;
void Pop(lua_State* L) { g_settop(L, -2); }

// The plainest walk of the same graph: every table reached from the registry through keys,
// values and metatables, once, with a hash set; no names, no counts, no files.
void MinimalWalk(lua_State* L, std::unordered_set<const void*>& seen) {
  if (!seen.insert(g_walk.topointer(L, -1)).second) return;
  if (g_walk.getmetatable(L, -1)) {
    MinimalWalk(L, seen);
    Pop(L);
  }
  g_walk.pushnil(L);
  while (g_walk.next(L, -2)) {
    if (g_walk.type(L, -1) == kTable) MinimalWalk(L, seen);
    if (g_walk.type(L, -2) == kTable) {
      g_walk.pushvalue(L, -2);
      MinimalWalk(L, seen);
      Pop(L);
    }
    Pop(L);
  }
}

std::string g_base;
lua_State* g_main = nullptr;
double g_dumpNanos = 0;

int DumpHere(lua_State*) {
  double start = NowNanos();
  g_kel.LuaDumpObj(g_main, g_base.c_str(), 1);
  g_dumpNanos = NowNanos() - start;
  return 0;
}

// The deepest of 40,000 and smaller call depths this runtime allows.
int DeepestDepth(LuaRuntime& rt, lua_State* L) {
  for (int depth : {40000, 20000, 16000, 12000, 8000}) {
    if (rt.Run(L, "no_dump = true deep(" + std::to_string(depth) + ") no_dump = false").empty()) return depth;
  }
  return 4000;
}

void BenchDeepStacks(const char* runtime, LuaRuntime& rt) {
  lua_State* L = rt.NewState();
  g_main = L;
  rt.SetFunction(L, "dump_here", DumpHere);
  rt.Run(L,
         "if jit then jit.off() end\n"
         "function deep(n) local here = { n } if n == 0 then if not no_dump then dump_here() end else deep(n - 1) end "
         "end\n");
  int deep = DeepestDepth(rt, L), shallow = deep / 8;
  auto at = [&](int depth) {
    return [&rt, L, depth] {
      std::string error = rt.Run(L, "deep(" + std::to_string(depth) + ")");
      if (!error.empty()) std::fprintf(stderr, "%s\n", error.c_str());
      return g_dumpNanos;
    };
  };
  std::vector<BenchCase> cases = {{"dump at depth " + std::to_string(shallow), at(shallow), {}},
                                  {"dump at depth " + std::to_string(deep), at(deep), {}}};
  std::printf("%s: a dump during a Lua call stack, each level holding a table\n", runtime);
  RunRounds(cases, 5);
  std::string what = std::string(runtime) + " dump at depth " + std::to_string(deep) + " / " + std::to_string(shallow);
  Goal(what.c_str(), RatioMedian(cases[1], cases[0]), "<=", 10.0);
  what = std::string(runtime) + " dump at depth " + std::to_string(deep) + ", seconds";
  Goal(what.c_str(), Median(cases[1].samples) / 1e9, "<=", 0.1);
  rt.close(L);
}

struct Shape {
  const char* name;
  const char* code;
};

void BenchWideGraph(const char* runtime, LuaRuntime& rt, const Shape& shape) {
  lua_State* L = rt.NewState();
  rt.Run(L, std::string("collectgarbage('stop')\n") + shape.code);
  auto minimal = [L] {
    static std::unordered_set<const void*> seen;  // its buckets outlive the round, as kel's tables do
    seen.clear();
    double start = NowNanos();
    g_walk.pushvalue(L, g_walk.registry);
    MinimalWalk(L, seen);
    Pop(L);
    return NowNanos() - start;
  };
  auto dump = [L](uint8_t names) {
    return [L, names] {
      double start = NowNanos();
      g_kel.LuaDumpObj(L, g_base.c_str(), names);
      return NowNanos() - start;
    };
  };
  std::vector<BenchCase> cases = {
      {"minimal walk", minimal, {}}, {"kel dump, names off", dump(0), {}}, {"kel dump, names on", dump(1), {}}};
  std::printf("%s: %s\n", runtime, shape.name);
  RunRounds(cases, 5);
  std::printf("names off / minimal %.2fx\n", RatioMedian(cases[1], cases[0]));
  std::string what = std::string(runtime) + " dump of " + shape.name + ", names on / minimal walk";
  Goal(what.c_str(), RatioMedian(cases[2], cases[0]), "<=", 5.0);
  rt.close(L);
}

void RunRuntime(const RuntimeCase& runtime, const KelLibrary& kel) {
  std::string path = RuntimePath(runtime.file);
  LuaRuntime rt;
  g_kel = {kel.Get<bool (*)(const char*, uint8_t, uint8_t)>("StartLuaOn"),
           kel.Get<bool (*)(const char*)>("lua_setmap_path"),
           kel.Get<void (*)(void*, const char*, uint8_t)>("LuaDumpObj")};
  if (!rt.Open(path) || !g_kel.StartLuaOn(path.c_str(), 0, 0)) {
    std::printf("%s: not available\n", runtime.name);
    return;
  }
  void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  g_walk = {reinterpret_cast<void (*)(lua_State*, int)>(dlsym(lib, "lua_pushvalue")),
            reinterpret_cast<void (*)(lua_State*)>(dlsym(lib, "lua_pushnil")),
            reinterpret_cast<int (*)(lua_State*, int)>(dlsym(lib, "lua_next")),
            reinterpret_cast<int (*)(lua_State*, int)>(dlsym(lib, "lua_type")),
            reinterpret_cast<const void* (*)(lua_State*, int)>(dlsym(lib, "lua_topointer")),
            reinterpret_cast<int (*)(lua_State*, int)>(dlsym(lib, "lua_getmetatable")),
            rt.setglobal ? -1001000 : -10000};
  g_settop = rt.settop;
  std::string dir = TempDir();
  g_kel.lua_setmap_path((dir + "/map").c_str());
  g_base = dir + "/dump";

  BenchDeepStacks(runtime.name, rt);
  const Shape shapes[] = {
      {"10^6 tables in one array", "graph = {} for i = 1, 1000000 do graph[i] = { i } end"},
      {"10^5 objects of 10 tables under field names",
       "objects = {} for i = 1, 100000 do objects[i] = { pos = {}, vel = {}, tags = {}, stats = {}, items = {},\n"
       "  ai = {}, anim = {}, body = {}, mesh = {} } end"},
  };
  for (const Shape& shape : shapes) BenchWideGraph(runtime.name, rt, shape);
}

}  // namespace

int main() {
  KelLibrary kel(KEL_LIBRARY_PATH);
  for (const RuntimeCase& runtime : kRuntimes) RunInChild([&] { RunRuntime(runtime, kel); });
  return 0;
}
