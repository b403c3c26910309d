// lua_accuracy_bench.cpp - how true kel's Lua tree is, per runtime, in exact figures: call
// counts against a debug.sethook counter run separately, the tree's self times against the
// profiled wall time less kel's own cost, and a hot function's self time against the same
// work under a hook that does nothing and under a hook that only times itself (medians of
// interleaved rounds). The tests check the
// same with loose timing bounds; this prints the figures and the goals. One child process
// per runtime, since a process binds one runtime.
#include <sys/wait.h>
#include <unistd.h>

#include <x86intrin.h>

#include <algorithm>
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

// The timing hook: reads the TSC as it starts and, once its work is done, as it ends.
uint64_t g_timerTicks = 0;
double g_nanosPerTick = 0;
void TimingHook(lua_State*, void*) {
  uint64_t start = __rdtsc();
  _mm_lfence();
  g_timerTicks += __rdtsc() - start;
}

// Nanoseconds per TSC tick, against the steady clock over a tenth of a second.
double NanosPerTick() {
  uint64_t ticks = __rdtsc();
  double nanos = NowNanos();
  usleep(100000);
  return (NowNanos() - nanos) / double(__rdtsc() - ticks);
}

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

  // advance's self time against its work timed independently, in one state (so that both
  // run on the same tables in the same memory), in many interleaved rounds, each figure the
  // median of the rounds' ratios. Its work is the same steps less the same steps calling a
  // function that does nothing (the loop in steps and the calls of advance are steps' time).
  // Timed under two hooks: one that does nothing, and one that does the least any timing hook
  // does, reading the counter as it starts and as it ends each event, with the time between
  // its two reads taken off. The second is the fair measure: a hook that reads a counter
  // cannot see its own entry, the start of its first read, the end of its last read or its
  // return, and no hook can take them off the function it interrupts.
  std::string workload = Workload("nbody.lua");
  lua_State* L = WorkState(rt, workload);
  rt.Run(L, kIdleSteps, "=idle");
  auto underHook = [&](Hook hook, const char* code) {
    rt.sethook(L, hook, kMaskCall | kMaskReturn, 0);
    g_timerTicks = 0;
    double start = NowNanos();
    rt.Run(L, code, "=run");
    double t = NowNanos() - start;
    rt.sethook(L, nullptr, 0, 0);
    return t - double(g_timerTicks) * g_nanosPerTick;
  };
  g_nanosPerTick = NanosPerTick();
  std::vector<BenchCase> cases = {
      {r + " nbody steps under a bare hook", [&] { return underHook(BareHook, "steps(2000)"); }, {}},
      {r + " idle steps under a bare hook", [&] { return underHook(BareHook, "idlesteps(2000)"); }, {}},
      {r + " nbody steps under a timing hook", [&] { return underHook(TimingHook, "steps(2000)"); }, {}},
      {r + " idle steps under a timing hook", [&] { return underHook(TimingHook, "idlesteps(2000)"); }, {}},
      {r + " advance's self time under kel", [&] {
         return double(SelfMicros(Profile(rt, L, dir, "steps(2000)", 1).nodes, "advance@")) * 1e3;
       }, {}},
  };
  RunRounds(cases, 41);
  auto against = [&](size_t steps, size_t idle) {
    std::vector<double> ratios;
    for (size_t i = 0; i < cases[4].samples.size(); ++i)
      ratios.push_back(cases[4].samples[i] / (cases[steps].samples[i] - cases[idle].samples[i]));
    return Median(ratios);
  };
  double bare = against(0, 1), timed = against(2, 3);
  std::printf("%-7s advance's self time / its work under a bare hook %.4f, under a timing hook %.4f\n", runtime.name,
              bare, timed);
  Goal((r + " advance's self time off its work under a timing hook").c_str(), std::fabs(timed - 1), "<=", 0.05);
  rt.close(L);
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
