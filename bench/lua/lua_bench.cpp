// lua_bench.cpp - cost of the Lua call hook per call, and of the object dump per object,
// side by side with a bare C hook, a pure-Lua profiler and a minimal walk. One child
// process per runtime, since a process binds one runtime.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <unordered_set>
#include <vector>

#include "lua/lua_api.h"
#include "lua_test_runtime.h"
#include "plugin/exports.h"

using namespace kel::lua;
using namespace kel::lua::test;

namespace {

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Median wall time of running code `runs` times.
double Median(LuaRuntime& rt, lua_State* L, const std::string& code, int runs = 5) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    double start = Now();
    std::string error = rt.Run(L, code);
    times.push_back(Now() - start);
    if (!error.empty()) std::fprintf(stderr, "error: %s\n", error.c_str());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

void CountingHook(lua_State* L, void* ar) {
  ActivationRecord* record = static_cast<ActivationRecord*>(ar);
  g_lua.lua_getinfo(L, "S", record);
}

const char* const kLuaProfiler =
    "local stack, n, times, counts = {}, 0, {}, {}\n"
    "local clock, getinfo = os.clock, debug.getinfo\n"
    "debug.sethook(function(ev)\n"
    "  local info = getinfo(2, 'S')\n"
    "  local key = info.short_src .. ':' .. info.linedefined\n"
    "  if ev == 'call' then n = n + 1 stack[n] = clock() counts[key] = (counts[key] or 0) + 1\n"
    "  elseif n > 0 then times[key] = (times[key] or 0) + clock() - stack[n] stack[n] = nil n = n - 1 end\n"
    "end, 'cr')\n";

struct Workload {
  const char* name;
  const char* code;
  double calls;
};

double FibCalls(int n) {
  std::vector<double> c(size_t(n) + 1, 1);
  for (int i = 2; i <= n; ++i) c[size_t(i)] = 1 + c[size_t(i - 1)] + c[size_t(i - 2)];
  return c[size_t(n)];
}

void BenchHook(const RuntimeCase& runtime, LuaRuntime& rt, const std::string& path) {
  const Workload workloads[] = {
      {"fib(24)", "fib(24)", FibCalls(24)},
      {"method loop", "local o = obj for i = 1, 200000 do o:inc() end", 200000},
  };
  const char* setup =
      "if jit then jit.off() end\n"
      "function fib(n) if n < 2 then return n end return fib(n - 1) + fib(n - 2) end\n"
      "obj = { v = 0 } function obj:inc() self.v = self.v + 1 end\n";
  for (const Workload& w : workloads) {
    lua_State* L = rt.NewState();
    rt.Run(L, setup);
    double plain = Median(rt, L, w.code);
    g_lua.lua_sethook(L, CountingHook, kMaskCall | kMaskReturn, 0);
    double cHook = Median(rt, L, w.code);
    g_lua.lua_sethook(L, CountingHook, 0, 0);
    DoLuaHook(L, true);
    double kel = Median(rt, L, w.code);
    DoLuaHook(L, false);
    rt.Run(L, kLuaProfiler);
    double luaHook = Median(rt, L, w.code, 3);
    rt.Run(L, "debug.sethook()");
    rt.close(L);
    auto added = [&](double t) { return (t - plain) / w.calls * 1e9; };
    std::printf("%-7s %-12s plain %6.1f ns/call | added: C getinfo S %6.1f  kel %6.1f  pure-Lua %7.1f ns | kel/pure-Lua %.3f\n",
                runtime.name, w.name, plain / w.calls * 1e9, added(cHook), added(kel), added(luaHook),
                added(kel) / added(luaHook));
  }
}

// The minimal walk: every table reached from the registry, once, with no names or counts.
size_t MinimalWalk(lua_State* L, std::unordered_set<const void*>& seen) {
  size_t visited = 0;
  if (!seen.insert(g_lua.lua_topointer(L, -1)).second) {
    g_lua.lua_settop(L, -2);
    return 0;
  }
  ++visited;
  g_lua.lua_pushnil(L);
  while (g_lua.lua_next(L, -2)) {
    if (g_lua.lua_type(L, -1) == kTypeTable) visited += MinimalWalk(L, seen);
    else g_lua.lua_settop(L, -2);
  }
  g_lua.lua_settop(L, -2);
  return visited;
}

void BenchDump(const RuntimeCase& runtime, LuaRuntime& rt) {
  lua_State* L = rt.NewState();
  rt.Run(L, "collectgarbage('stop') graph = {} for i = 1, 1000000 do graph[i] = { i } end");
  std::string dir = TempDir();
  lua_setmap_path((dir + "/map").c_str());
  double times[3];
  size_t objects = 0;
  for (int mode = 0; mode < 3; ++mode) {
    std::vector<double> runs;
    for (int i = 0; i < 3; ++i) {
      double start = Now();
      if (mode == 0) {
        std::unordered_set<const void*> seen;
        g_lua.lua_pushvalue(L, g_lua.registryIndex);
        objects = MinimalWalk(L, seen);
      } else {
        LuaDumpObj(L, (dir + "/dump").c_str(), mode == 2);
      }
      runs.push_back(Now() - start);
    }
    std::sort(runs.begin(), runs.end());
    times[mode] = runs[1];
  }
  std::printf("%-7s dump of %zu tables: minimal walk %.2f M/s | kel %.2f M/s, with names %.2f M/s | kel/minimal time %.2fx, %.2fx\n",
              runtime.name, objects, objects / times[0] / 1e6, objects / times[1] / 1e6, objects / times[2] / 1e6,
              times[1] / times[0], times[2] / times[0]);
  rt.close(L);
}

void RunRuntime(const RuntimeCase& runtime) {
  std::string path = RuntimePath(runtime.file);
  LuaRuntime rt;
  if (!StartLuaOn(path.c_str(), false, true) || !rt.Open(path)) {
    std::printf("%s: not available\n", runtime.name);
    return;
  }
  BenchHook(runtime, rt, path);
  BenchDump(runtime, rt);
}

}  // namespace

int main() {
  for (const RuntimeCase& runtime : kRuntimes) {
    std::fflush(stdout);
    pid_t child = fork();
    if (child == 0) {
      RunRuntime(runtime);
      std::fflush(stdout);
      _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
  }
  return 0;
}
