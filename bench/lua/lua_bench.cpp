// lua_bench.cpp - cost of the Lua object dump per object, side by side with a minimal walk
// (the call hook's costs are in lua_hook_bench). One child process per runtime, since a
// process binds one runtime.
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

// Seconds on the steady clock, so a change of the system time during a run cannot distort a
// difference of two readings.
double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The minimal walk: every table reached from the registry, once, with no names or counts.
size_t MinimalWalk(lua_State* L, std::unordered_set<const void*>& seen) {
  size_t visited = 0;
  // The table on top of the stack is popped on every path out. One already in the set counts 0,
  // which also ends cycles such as a table that holds itself.
  if (!seen.insert(g_lua.lua_topointer(L, -1)).second) {
    g_lua.lua_settop(L, -2);
    return 0;
  }
  ++visited;
  g_lua.lua_pushnil(L);
  while (g_lua.lua_next(L, -2)) {
    // The recursive call pops the value itself and the else branch pops it here, so either way the
    // key is left on top, where lua_next needs it.
    if (g_lua.lua_type(L, -1) == kTypeTable) visited += MinimalWalk(L, seen);
    else g_lua.lua_settop(L, -2);
  }
  // lua_next has already removed the last key, so this pops the table.
  g_lua.lua_settop(L, -2);
  return visited;
}

void BenchDump(const RuntimeCase& runtime, LuaRuntime& rt) {
  lua_State* L = rt.NewState();
  // With the collector stopped, no collection falls into a timed run.
  rt.Run(L, "collectgarbage('stop') graph = {} for i = 1, 1000000 do graph[i] = { i } end");
  std::string dir = TempDir();
  lua_setmap_path((dir + "/map").c_str());
  double times[3];
  size_t objects = 0;
  // Mode 0 is the minimal walk, 1 the dump without names, 2 the dump with names.
  for (int mode = 0; mode < 3; ++mode) {
    std::vector<double> runs;
    for (int i = 0; i < 3; ++i) {
      double start = Now();
      if (mode == 0) {
        std::unordered_set<const void*> seen;
        g_lua.lua_pushvalue(L, g_lua.registryIndex);
        // The dumps' rates are divided by this count too.
        objects = MinimalWalk(L, seen);
      } else {
        LuaDumpObj(L, (dir + "/dump").c_str(), mode == 2);
      }
      runs.push_back(Now() - start);
    }
    std::sort(runs.begin(), runs.end());
    // The middle of three sorted runs is the median.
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
  BenchDump(runtime, rt);
}

}  // namespace

int main() {
  for (const RuntimeCase& runtime : kRuntimes) {
    // Text still buffered at the fork would be printed by the child as well.
    std::fflush(stdout);
    pid_t child = fork();
    if (child == 0) {
      RunRuntime(runtime);
      // _exit does not flush stdio.
      std::fflush(stdout);
      _exit(0);
    }
    int status = 0;
    // Waiting here keeps the runtimes from running side by side and disturbing each other's times.
    waitpid(child, &status, 0);
  }
  return 0;
}
