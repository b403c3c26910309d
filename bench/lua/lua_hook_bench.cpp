// lua_hook_bench.cpp - what kel's Lua call hook (tree mode) adds per call, through the exports
// of the built library, against a C hook that only calls getinfo "S" and a lean pure-Lua
// profiler, on the shapes a large game has: recursion, method calls, many functions, big
// chunks named by their own text, a new closure on every call. One child process per
// runtime, since a process binds one runtime.
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench_rounds.h"
#include "fixtures/lua/runtime_loader.h"
#include "kel_library.h"

using namespace kel::lua::test;

namespace {

LuaRuntime g_lua;
int (*g_getinfo)(lua_State*, const char*, void*) = nullptr;

// The baseline hook: what any C profiler pays to learn which function an event is for.
void SourceHook(lua_State* L, void* ar) { g_getinfo(L, "S", ar); }

// Keyed by the function value, no strings built: the least a Lua-side profiler does.
const char* const kLuaProfiler =
    "local stack, n, times, counts = {}, 0, {}, {}\n"
    "local clock, getinfo = os.clock, debug.getinfo\n"
    "debug.sethook(function(ev)\n"
    "  local t = clock()\n"
    "  local f = getinfo(2, 'f').func\n"
    "  if ev == 'call' or ev == 'tail call' then n = n + 1 stack[n] = t counts[f] = (counts[f] or 0) + 1\n"
    "  elseif n > 0 then times[f] = (times[f] or 0) + t - stack[n] stack[n] = nil n = n - 1 end\n"
    "end, 'cr')\n";

constexpr int kCalls = 50000;

// The functions every shape calls; the same text in every state.
std::string Setup() {
  std::string s =
      "if jit then jit.off() end\n"
      "function fib(n) if n < 2 then return n end return fib(n - 1) + fib(n - 2) end\n"
      "obj = { v = 0 } function obj:inc() self.v = self.v + 1 end\n"
      "function spread(t, n) local m = #t for i = 1, n do t[i % m + 1](i) end end\n"
      "function reused(n) local f = function(x) return x end for i = 1, n do f(i) end end\n"
      "function fresh(n) for i = 1, n do local f = function(x) return x end f(i) end end\n"
      "many = {}\n";
  for (int i = 1; i <= 10000; ++i) s += "many[" + std::to_string(i) + "] = function(x) return x + 1 end\n";
  s += "few = {} for i = 1, 10 do few[i] = many[i] end\n";
  return s;
}

// 10 functions in a chunk of about 400 KB, loaded once by name and once by its own text.
std::string BigChunk() {
  std::string s = "local t = {} chunks[#chunks + 1] = t\n";
  for (int i = 1; i <= 10; ++i) s += "t[" + std::to_string(i) + "] = function(x) return x + 1 end\n";
  s += "--[[";
  while (s.size() < 400 * 1024) s += "padding that makes the chunk as big as a large game's script file\n";
  s += "]]\n";
  return s;
}

double FibCalls(int n) {
  std::vector<double> c(size_t(n) + 1, 1);
  for (int i = 2; i <= n; ++i) c[size_t(i)] = 1 + c[size_t(i - 1)] + c[size_t(i - 2)];
  return c[size_t(n)];
}

struct Kel {
  bool (*StartLuaOn)(const char*, uint8_t, uint8_t);
  void (*DoLuaHook)(void*, uint8_t);
};

// One shape: its code, loaded as a chunk into a plain state (for the run without a hook, the
// C hook and the pure-Lua profiler) and into a state that kel hooks from set-up to the end,
// as a game leaves the hook on; and the calls one run makes.
struct Shape {
  const char* name;
  std::string code;
  double calls;
  bool pureLua;  // also run the pure-Lua profiler (it is slow)
};

struct States {
  lua_State* plain;
  lua_State* kel;
};

// One untimed run first, so that every case is timed with its state's functions in the
// caches, whichever case ran before it.
double TimeRun(lua_State* L, double calls) {
  g_lua.CallAt(L, 1);
  double start = NowNanos();
  g_lua.CallAt(L, 1);
  return (NowNanos() - start) / calls;
}

// Median over rounds of (a - base) / (b - baseB): the ratio of what two hooks add.
double AddedRatio(const BenchCase& a, const BenchCase& base, const BenchCase& b, const BenchCase& baseB) {
  std::vector<double> r;
  for (size_t i = 0; i < a.samples.size(); ++i)
    r.push_back((a.samples[i] - base.samples[i]) / (b.samples[i] - baseB.samples[i]));
  return Median(r);
}

double AddedNs(const BenchCase& a, const BenchCase& base) {
  std::vector<double> d;
  for (size_t i = 0; i < a.samples.size(); ++i) d.push_back(a.samples[i] - base.samples[i]);
  return Median(d);
}

size_t HeapInUse() { return mallinfo2().uordblks; }

// kel's own heap growth over a million new closures, after a first warm-up run.
long ClosureHeapGrowth(lua_State* kelState, lua_State* plain) {
  auto grow = [](lua_State* L) {
    g_lua.Run(L, "fresh(100000) collectgarbage() collectgarbage()");
    size_t before = HeapInUse();
    g_lua.Run(L, "fresh(1000000) collectgarbage() collectgarbage()");
    return long(HeapInUse()) - long(before);
  };
  return grow(kelState) - grow(plain);
}

void RunRuntime(const RuntimeCase& runtime, const Kel& kel) {
  std::string path = RuntimePath(runtime.file);
  if (!g_lua.Open(path) || !kel.StartLuaOn(path.c_str(), 0, 1)) {
    std::printf("%s: not available\n", runtime.name);
    return;
  }
  g_getinfo = g_lua.getinfo;
  std::string n = std::to_string(kCalls);
  std::vector<Shape> shapes = {
      {"fib(20)", "fib(20)", FibCalls(20), true},
      {"method loop", "local o = obj for i = 1, " + n + " do o:inc() end", kCalls, true},
      {"10 functions", "spread(few, " + n + ")", kCalls + 1, true},
      {"10^4 functions", "spread(many, " + n + ")", kCalls + 1, false},
      {"named 400 KB chunk", "spread(chunks[1], " + n + ")", kCalls + 1, false},
      {"chunk named by its text", "spread(chunks[2], " + n + ")", kCalls + 1, false},
      {"reused closure", "reused(" + n + ")", kCalls + 1, false},
      {"new closure per call", "fresh(" + n + ")", kCalls + 1, false},
  };
  std::string setup = Setup(), big = BigChunk();
  auto prepare = [&](lua_State* L, const Shape& s) {
    g_lua.Run(L, setup);
    g_lua.Run(L, "chunks = {}");
    g_lua.Load(L, big, "=big") && g_lua.CallAt(L, -1);
    g_lua.settop(L, 0);
    g_lua.Load(L, big, nullptr) && g_lua.CallAt(L, -1);
    g_lua.settop(L, 0);
    g_lua.Run(L, "collectgarbage() collectgarbage()");  // no set-up garbage left to collect in a timed run
    g_lua.Load(L, s.code, "=shape");                     // stays at index 1
  };

  std::vector<States> states;
  std::vector<BenchCase> cases;
  for (const Shape& s : shapes) {
    States st{g_lua.NewState(), g_lua.NewState()};
    kel.DoLuaHook(st.kel, 1);
    prepare(st.plain, s);
    prepare(st.kel, s);
    states.push_back(st);
    double calls = s.calls;
    std::string label = std::string(runtime.name) + " " + s.name;
    cases.push_back({label + ": plain", [=] { return TimeRun(st.plain, calls); }, {}});
    cases.push_back({label + ": C hook getinfo S", [=] {
                       g_lua.sethook(st.plain, SourceHook, 3, 0);
                       double t = TimeRun(st.plain, calls);
                       g_lua.sethook(st.plain, nullptr, 0, 0);
                       return t;
                     }, {}});
    cases.push_back({label + ": kel", [=] { return TimeRun(st.kel, calls); }, {}});
    if (s.pureLua)
      cases.push_back({label + ": pure-Lua profiler", [=] {
                         g_lua.Run(st.plain, kLuaProfiler);
                         double t = TimeRun(st.plain, calls);
                         g_lua.Run(st.plain, "debug.sethook()");
                         return t;
                       }, {}});
  }
  RunRounds(cases, 9);

  // Cases per shape in the order pushed above.
  size_t at = 0;
  std::vector<const BenchCase*> plain, cHook, kelRun;
  for (const Shape& s : shapes) {
    plain.push_back(&cases[at]);
    cHook.push_back(&cases[at + 1]);
    kelRun.push_back(&cases[at + 2]);
    double added = AddedNs(*kelRun.back(), *plain.back());
    std::printf("%-7s %-24s added per call: C hook %6.1f ns, kel %6.1f ns", runtime.name, s.name,
                AddedNs(*cHook.back(), *plain.back()), added);
    if (s.pureLua) {
      const BenchCase& lua = cases[at + 3];
      std::printf(", pure-Lua %7.1f ns (kel/pure-Lua %.3f)", AddedNs(lua, *plain.back()),
                  AddedRatio(*kelRun.back(), *plain.back(), lua, *plain.back()));
    }
    std::printf("\n");
    at += s.pureLua ? 4 : 3;
  }
  auto kelOver = [&](size_t a, size_t b) { return AddedRatio(*kelRun[a], *plain[a], *kelRun[b], *plain[b]); };
  auto vsC = [&](size_t i) { return AddedRatio(*kelRun[i], *plain[i], *cHook[i], *plain[i]); };
  std::string r = runtime.name;
  Goal((r + " kel hook / C getinfo-S hook, fib").c_str(), vsC(0), "<=", 2.0);
  Goal((r + " kel hook / C getinfo-S hook, method loop").c_str(), vsC(1), "<=", 2.0);
  Goal((r + " kel hook, 10^4 functions / 10").c_str(), kelOver(3, 2), "<=", 1.2);
  Goal((r + " kel hook, chunk named by its text / named").c_str(), kelOver(5, 4), "<=", 1.2);
  Goal((r + " kel hook, new closure per call / reused").c_str(), kelOver(7, 6), "<=", 1.5);
  States closures = states[7];
  double growthKb = double(ClosureHeapGrowth(closures.kel, closures.plain)) / 1024;
  Goal((r + " kel heap growth over 10^6 new closures, KB").c_str(), growthKb, "<=", 64);
  for (const States& st : states) {
    kel.DoLuaHook(st.kel, 0);
    g_lua.close(st.kel);
    g_lua.close(st.plain);
  }
}

}  // namespace

int main() {
  for (const RuntimeCase& runtime : kRuntimes)
    RunInChild([&] {
      KelLibrary lib(KEL_LIBRARY_PATH);
      Kel kel{lib.Get<bool (*)(const char*, uint8_t, uint8_t)>("StartLuaOn"),
              lib.Get<void (*)(void*, uint8_t)>("DoLuaHook")};
      RunRuntime(runtime, kel);
    });
  return 0;
}
