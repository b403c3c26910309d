// lua_accuracy_test.cpp - kel's Lua tree against independent figures on the real runtimes:
// call counts against a debug.sethook counter run separately, the tree's self times against
// the profiled wall time less kel's own cost, and a hot function's self time against the
// same work timed with no hook. Timing is loose here (the machine is shared); the
// lua_accuracy_bench report prints the exact figures.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <tuple>

#include "fixtures/lua/lua_accuracy.h"
#include "lua/lua_call_hook.h"
#include "plugin/exports.h"
#include "tests/support/sanitized.h"

namespace kel::lua::test {
namespace {

using kel::test::kSanitized;


double Seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// A runtime and a workload file.
using AccuracyCase = std::tuple<RuntimeCase, const char*>;

class LuaAccuracy : public ::testing::TestWithParam<AccuracyCase> {
 protected:
  void SetUp() override {
    dir_ = TempDir();
    path_ = RuntimePath(std::get<0>(GetParam()).file);
    workload_ = Workload(std::get<1>(GetParam()));
    ASSERT_TRUE(StartLuaOn(path_.c_str(), false, true));
    ASSERT_TRUE(rt_.Open(path_));
    LogCpuFile((dir_ + "/cpu").c_str());
    IdMapFile((dir_ + "/names").c_str(), nullptr);
  }

  // A state with the workload loaded as chunk "work" and the JIT off (LuaJIT hooks only
  // interpreted code).
  lua_State* NewWorkState(const std::string& workload) {
    lua_State* L = rt_.NewState();
    EXPECT_EQ(rt_.Run(L, "if jit then jit.off() end"), "");
    EXPECT_EQ(rt_.Run(L, workload, "=work"), "");
    states_.push_back(L);
    return L;
  }

  // Runs main() once per frame under kel's hook; returns the wall time of the runs.
  double ProfileFrames(lua_State* L, int frames) {
    double wall = 0;
    DoLuaHook(L, true);
    for (int f = 0; f < frames; ++f) {
      double start = Seconds();
      EXPECT_EQ(rt_.Run(L, "main()", "=run"), "");
      wall += Seconds() - start;
      SetFrameAtEnd(frame_++);
    }
    DoLuaHook(L, false);
    return wall;
  }

  // The nodes of every frame written so far.
  std::vector<TreeNode> WrittenNodes() {
    LogCpuFile("");  // closing flushes
    std::vector<TreeNode> all;
    for (int f = 0; f < frame_; ++f) {
      auto nodes = ReadFrame(dir_ + "/cpu", dir_ + "/names", f);
      all.insert(all.end(), nodes.begin(), nodes.end());
    }
    return all;
  }

  void TearDown() override {
    for (lua_State* L : states_) rt_.close(L);
  }

  std::string dir_, path_, workload_;
  LuaRuntime rt_;
  std::vector<lua_State*> states_;
  int frame_ = 0;
};

// Every node of these workloads is written (no leaf stays empty), so the file holds every
// call kel counted.
TEST_P(LuaAccuracy, CallCountsEqualAnIndependentCounter) {
  std::string error;
  CallCounts expected = CountCalls(rt_, workload_, 2, &error);
  ASSERT_EQ(error, "");
  ASSERT_FALSE(expected.empty());
  ProfileFrames(NewWorkState(workload_), 2);
  EXPECT_EQ(KelCounts(WrittenNodes()), expected);
}

TEST_P(LuaAccuracy, SelfTimesAddUpToTheProfiledTime) {
  lua_State* L = NewWorkState(workload_);
  double ownBefore = LuaHookOwnSeconds();
  double wall = ProfileFrames(L, 2);
  double own = LuaHookOwnSeconds() - ownBefore;
  double self = double(SelfMicros(WrittenNodes())) / 1e6;
  ASSERT_GT(wall, own);
  EXPECT_GE(self / (wall - own), 0.97) << "self " << self << " s, wall " << wall << " s, kel's own " << own << " s";
  EXPECT_LE(self / (wall - own), 1.01) << "self " << self << " s, wall " << wall << " s, kel's own " << own << " s";
}

// The independent measure of a function's time while calls are hooked at all: the runtime's
// own dispatch of each call and return event, with a hook that does nothing.
void BareHook(lua_State*, void*) {}

// advance does nearly all of nbody's work; its self time under kel should be what the same
// steps take under a hook that does nothing (kel's own work on the events of advance's
// math.sqrt calls is charged to no node).
class LuaHotFunction : public LuaAccuracy {};

TEST_P(LuaHotFunction, SelfTimeMatchesTheSameWorkUnderABareHook) {
  if (kSanitized) GTEST_SKIP() << "times under a sanitizer";
  // One state for both, so that both run on the same tables in the same memory. advance's
  // work is the steps less the same steps calling an empty function (the loop and the calls
  // around advance are steps' time).
  lua_State* L = NewWorkState(workload_);
  ASSERT_EQ(rt_.Run(L, kIdleSteps, "=idle"), "");
  auto underBareHook = [&](const char* code) {
    rt_.sethook(L, BareHook, kMaskCall | kMaskReturn, 0);
    double start = Seconds();
    std::string error = rt_.Run(L, code, "=run");
    double t = Seconds() - start;
    rt_.sethook(L, nullptr, 0, 0);
    EXPECT_EQ(error, "");
    return t;
  };
  // Interleaved rounds, each run back to back; the median of the rounds' ratios stands
  // against a round the machine disturbed. The faults this catches are larger than the
  // bound: time lost below a microsecond per event (0.74 here), kel's own work on the C
  // calls charged to advance (1.3).
  std::vector<double> ratios;
  for (int round = 0; round < 9; ++round) {
    double work = underBareHook("steps(20000)") - underBareHook("idlesteps(20000)");
    DoLuaHook(L, true);
    ASSERT_EQ(rt_.Run(L, "steps(20000)", "=run"), "");
    DoLuaHook(L, false);
    SetFrameAtEnd(frame_++);
    double advance = double(SelfMicros(WrittenNodes(), "advance@")) / 1e6;
    ratios.push_back(advance / work);
    LogCpuFile((dir_ + "/cpu").c_str());  // the next round's frame in a fresh file
  }
  std::sort(ratios.begin(), ratios.end());
  std::string all;
  for (double r : ratios) all += " " + std::to_string(r);
  // Loose: a shared machine swings one run against another by more than the 5% goal.
  EXPECT_NEAR(ratios[ratios.size() / 2], 1.0, 0.2) << "advance / its work per round:" << all;
}

std::string CaseName(const ::testing::TestParamInfo<AccuracyCase>& info) {
  std::string file = std::get<1>(info.param);
  return std::string(std::get<0>(info.param).name) + "_" + file.substr(0, file.find('.'));
}

INSTANTIATE_TEST_SUITE_P(Workloads, LuaAccuracy,
                         ::testing::Combine(::testing::ValuesIn(kRuntimes),
                                            ::testing::Values("mixed.lua", "nbody.lua", "tiny.lua")),
                         CaseName);
INSTANTIATE_TEST_SUITE_P(Workloads, LuaHotFunction,
                         ::testing::Combine(::testing::ValuesIn(kRuntimes), ::testing::Values("nbody.lua")), CaseName);

}  // namespace
}  // namespace kel::lua::test
