// lua_accuracy_bench.cpp - how true kel's Lua tree is, per runtime, in exact figures: call
// counts against a debug.sethook counter run separately, the tree's self times against the
// profiled wall time less kel's own cost, and a hot function's self time against a
// one-function profiler of its own and against the same work under a hook that does nothing
// (medians of interleaved rounds). The tests check the same with loose timing bounds; this
// prints the figures and the goals. One child process per runtime, since a process binds
// one runtime.
#include <dlfcn.h>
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

// An independent profiler of one function, written for this comparison: the time from the
// end of its hook on the function's call to the start of its hook on the function's return,
// without the time its hook spends on the events in between (the calls of math.sqrt),
// read with the TSC as each event starts and as it ends.
struct OneFunction {
  const void* function = nullptr;
  bool inside = false;
  uint64_t last = 0, ticks = 0;
};
OneFunction g_one;
int (*g_getinfo)(lua_State*, const char*, void*) = nullptr;
const void* (*g_topointer)(lua_State*, int) = nullptr;
void (*g_settop)(lua_State*, int) = nullptr;
double g_nanosPerTick = 0;

void OneFunctionHook(lua_State* L, void* ar) {
  uint64_t start = __rdtsc();
  if (g_one.inside) g_one.ticks += start - g_one.last;
  int event = *static_cast<const int*>(ar);  // the first field of every runtime's record
  g_getinfo(L, "f", ar);
  if (g_topointer(L, -1) == g_one.function) g_one.inside = event == kHookCall;
  g_settop(L, -2);
  g_one.last = __rdtsc();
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

  // advance's self time against independent measures, in one state (so that both run on
  // the same tables in the same memory), in many interleaved rounds, each figure the median
  // of the rounds' ratios. The fair measure is the one-function profiler above: it sees what
  // kel sees, so what differs is kel's doing. For comparison, advance's work under a hook
  // that does nothing: the same steps less the same steps calling an empty function. That
  // leaves out the runtime's dispatch of advance's own call and return, which any hook
  // charges to the function in part, and it counts as advance's time what a timing hook
  // cannot take off: its own entry and return, the start of its first counter read and the
  // end of its last, on every event of advance's math.sqrt calls.
  std::string workload = Workload("nbody.lua");
  lua_State* L = WorkState(rt, workload);
  rt.Run(L, kIdleSteps, "=idle");
  g_getinfo = rt.getinfo;
  g_topointer = reinterpret_cast<const void* (*)(lua_State*, int)>(dlsym(RTLD_DEFAULT, "lua_topointer"));
  g_settop = rt.settop;
  rt.PushGlobal(L, "advance");
  g_one.function = g_topointer(L, -1);
  rt.settop(L, -2);
  g_nanosPerTick = NanosPerTick();
  auto underBareHook = [&](const char* code) {
    rt.sethook(L, BareHook, kMaskCall | kMaskReturn, 0);
    double start = NowNanos();
    rt.Run(L, code, "=run");
    double t = NowNanos() - start;
    rt.sethook(L, nullptr, 0, 0);
    return t;
  };
  std::vector<BenchCase> cases = {
      {r + " nbody steps under a bare hook", [&] { return underBareHook("steps(2000)"); }, {}},
      {r + " idle steps under a bare hook", [&] { return underBareHook("idlesteps(2000)"); }, {}},
      {r + " advance under a one-function profiler", [&] {
         g_one.ticks = 0;
         rt.sethook(L, OneFunctionHook, kMaskCall | kMaskReturn, 0);
         rt.Run(L, "steps(2000)", "=run");
         rt.sethook(L, nullptr, 0, 0);
         return double(g_one.ticks) * g_nanosPerTick;
       }, {}},
      {r + " advance's self time under kel", [&] {
         return double(SelfMicros(Profile(rt, L, dir, "steps(2000)", 1).nodes, "advance@")) * 1e3;
       }, {}},
  };
  RunRounds(cases, 41);
  std::vector<double> againstBare, againstProfiler;
  for (size_t i = 0; i < cases[3].samples.size(); ++i) {
    againstBare.push_back(cases[3].samples[i] / (cases[0].samples[i] - cases[1].samples[i]));
    againstProfiler.push_back(cases[3].samples[i] / cases[2].samples[i]);
  }
  double bare = Median(againstBare), independent = Median(againstProfiler);
  std::printf("%-7s advance's self time / its work under a bare hook %.4f, / its time under a one-function profiler %.4f\n",
              runtime.name, bare, independent);
  Goal((r + " advance's self time off a one-function profiler's").c_str(), std::fabs(independent - 1), "<=", 0.05);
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
