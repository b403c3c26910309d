// lua_accuracy_bench.cpp - how true kel's Lua tree is, per runtime, in exact figures: call
// counts against a debug.sethook counter run separately, the tree's self times against the
// profiled wall time less kel's own cost, and a hot function's self time against the same
// work under a hook that does nothing (medians of interleaved rounds). The tests check the
// same with loose timing bounds; this prints the figures and the goals. One child process
// per runtime, since a process binds one runtime.
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>

#include "bench_rounds.h"
#include "fixtures/lua/lua_accuracy.h"
#include "lua/lua_call_hook.h"
#include "plugin/exports.h"

using namespace kel::lua;
using namespace kel::lua::test;

namespace {

void BareHook(lua_State*, void*) {}

struct Profiled {
  std::vector<TreeNode> nodes;
  double wall = 0, own = 0;
};

// Runs `code` once per frame under kel's hook and reads the frames back.
Profiled Profile(LuaRuntime& rt, lua_State* L, const std::string& dir, const char* code, int frames) {
  static int frame = 0;
  LogCpuFile((dir + "/cpu").c_str());
  int first = frame;
  Profiled p;
  double ownBefore = LuaHookOwnSeconds();
  DoLuaHook(L, true);
  for (int f = 0; f < frames; ++f) {
    double start = NowNanos();
    std::string error = rt.Run(L, code, "=run");
    p.wall += (NowNanos() - start) / 1e9;
    if (!error.empty()) std::fprintf(stderr, "lua error: %s\n", error.c_str());
    SetFrameAtEnd(frame++);
  }
  DoLuaHook(L, false);
  p.own = LuaHookOwnSeconds() - ownBefore;
  LogCpuFile("");
  for (int f = first; f < frame; ++f) {
    auto nodes = ReadFrame(dir + "/cpu", dir + "/names", f);
    p.nodes.insert(p.nodes.end(), nodes.begin(), nodes.end());
  }
  return p;
}

lua_State* WorkState(LuaRuntime& rt, const std::string& workload) {
  lua_State* L = rt.NewState();
  rt.Run(L, "if jit then jit.off() end");
  rt.Run(L, workload, "=work");
  return L;
}

void RunRuntime(const RuntimeCase& runtime) {
  std::string path = RuntimePath(runtime.file);
  LuaRuntime rt;
  if (!StartLuaOn(path.c_str(), 0, 1) || !rt.Open(path)) {
    std::printf("%s: not available\n", runtime.name);
    return;
  }
  std::string dir = TempDir();
  IdMapFile((dir + "/names").c_str(), nullptr);
  std::string r = runtime.name;
  for (const char* file : {"mixed.lua", "nbody.lua", "tiny.lua"}) {
    std::string workload = Workload(file);
    std::string error;
    CallCounts expected = CountCalls(rt, workload, 2, &error);
    lua_State* L = WorkState(rt, workload);
    Profiled p = Profile(rt, L, dir, "main()", 2);
    rt.close(L);
    CallCounts got = KelCounts(p.nodes);
    int differing = 0;
    for (const auto& [key, count] : expected)
      if (got[key] != count) ++differing;
    double self = double(SelfMicros(p.nodes)) / 1e6;
    std::printf("%-7s %-10s %zu functions, %d with another count; self %.4f s of wall %.4f s less kel's own %.4f s\n",
                runtime.name, file, expected.size(), differing, self, p.wall, p.own);
    Goal((r + " " + file + " functions whose call count differs from the counter's").c_str(), differing, "<=", 0);
    Goal((r + " " + file + " self times / (wall - kel's own)").c_str(), self / (p.wall - p.own), ">=", 0.97);
  }

  // advance against the same steps under a bare hook, interleaved.
  std::string workload = Workload("nbody.lua");
  lua_State* bare = WorkState(rt, workload);
  lua_State* profiled = WorkState(rt, workload);
  std::vector<BenchCase> cases = {
      {r + " nbody steps under a bare hook", [&] {
         rt.sethook(bare, BareHook, kMaskCall | kMaskReturn, 0);
         double start = NowNanos();
         rt.Run(bare, "steps(20000)", "=run");
         double t = NowNanos() - start;
         rt.sethook(bare, nullptr, 0, 0);
         return t;
       }, {}},
      {r + " advance's self time under kel", [&] {
         return double(SelfMicros(Profile(rt, profiled, dir, "steps(20000)", 1).nodes, "advance@")) * 1e3;
       }, {}},
  };
  RunRounds(cases, 5);
  double ratio = RatioMedian(cases[1], cases[0]);
  std::printf("%-7s advance's self time / the same steps under a bare hook: %.4f\n", runtime.name, ratio);
  Goal((r + " advance's self time off the bare-hook time").c_str(), std::fabs(ratio - 1), "<=", 0.05);
  rt.close(bare);
  rt.close(profiled);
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
