// lua_hook_test.cpp - the call hook on real runtimes: scripts of known call shapes, read back
// from the CPU tree file and the name map.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "fixtures/lua/cpu_tree_reader.h"
#include "fixtures/lua/runtime_loader.h"
#include "lua/lua_functions.h"
#include "lua/lua_runtime_reads.h"
#include "plugin/exports.h"
#include "plugin/settings.h"

namespace kel::lua::test {
namespace {

const char* const kHelpers = "function busy() local s = 0 for i = 1, 3000 do s = s + i end return s end\n";

class LuaHook : public ::testing::TestWithParam<RuntimeCase> {
 protected:
  void Start(bool engineSamples, bool luaTree) {
    dir_ = TempDir();
    path_ = RuntimePath(GetParam().file);
    ASSERT_TRUE(StartLuaOn(path_.c_str(), engineSamples, luaTree));
    LogCpuFile((dir_ + "/cpu").c_str());
    IdMapFile((dir_ + "/names").c_str(), nullptr);
    ASSERT_TRUE(rt_.Open(path_));
    L_ = rt_.NewState();
    // LuaJIT calls hooks only for interpreted code.
    ASSERT_EQ(rt_.Run(L_, "if jit then jit.off() end"), "");
    ASSERT_EQ(rt_.Run(L_, kHelpers, "=helpers"), "");
  }

  // Runs the script with the hook installed and ends frame 0.
  std::vector<TreeNode> Profile(const std::string& script, const char* chunkname = "=test") {
    DoLuaHook(L_, true);
    std::string error = rt_.Run(L_, script, chunkname);
    DoLuaHook(L_, false);
    EXPECT_EQ(error, "");
    SetFrameAtEnd(0);
    LogCpuFile("");  // closing flushes the frame
    last_ = ReadFrame(dir_ + "/cpu", dir_ + "/names", 0);
    return last_;
  }

  uint32_t CountAt(const std::vector<TreeNode>& nodes, const std::string& path) {
    const TreeNode* n = FindPath(nodes, path);
    return n ? n->count : 0;
  }

  // Depth-1 paths, sorted (the file orders children by id).
  std::vector<std::string> DepthOne(const std::vector<TreeNode>& nodes) {
    std::vector<std::string> names;
    for (const TreeNode& n : nodes)
      if (n.depth == 1) names.push_back(n.path);
    std::sort(names.begin(), names.end());
    return names;
  }

  void TearDown() override {
    if (L_) rt_.close(L_);
    if (!HasFailure()) return;
    for (const TreeNode& n : last_) std::printf("  %s count=%u mem=%u us=%u\n", n.path.c_str(), n.count, n.value, n.value2);
  }

  std::string dir_, path_;
  std::vector<TreeNode> last_;
  LuaRuntime rt_;
  lua_State* L_ = nullptr;
};

using Paths = std::vector<std::string>;

TEST_P(LuaHook, NestingRecursionAndClosuresBuildTheTree) {
  Start(false, true);
  auto nodes = Profile(
      "function leaf() busy() end\n"
      "function outer() leaf() leaf() end\n"
      "function rec(n) if n > 0 then rec(n - 1) end busy() end\n"
      "function make() return function() busy() end end\n"
      "function closures() for i = 1, 2 do local fn = make() fn() end end\n"
      "outer() rec(3) closures()\n");
  ASSERT_FALSE(nodes.empty());
  for (const TreeNode& n : nodes) {
    EXPECT_EQ(n.fields, 7) << "long node lines";
    if (n.leaf) {
      EXPECT_TRUE(n.value || n.value2) << n.path << ": empty leaves are skipped";
    }
  }
  EXPECT_EQ(DepthOne(nodes), (Paths{"closures", "outer", "rec"}));
  EXPECT_EQ(CountAt(nodes, "outer"), 1u);
  EXPECT_EQ(CountAt(nodes, "outer/leaf"), 2u);
  EXPECT_EQ(CountAt(nodes, "outer/leaf/busy"), 2u);
  // A return pops to the topmost occurrence only: each level's busy() stays under its rec.
  for (std::string path = "rec"; path.size() < 16; path += "/rec") {
    EXPECT_EQ(CountAt(nodes, path), 1u) << path;
    EXPECT_EQ(CountAt(nodes, path + "/busy"), 1u) << path;
  }
  EXPECT_EQ(CountAt(nodes, "rec/rec/rec/rec/rec"), 0u);
  // Two closures with one display name share a node.
  EXPECT_EQ(CountAt(nodes, "closures/fn"), 2u);
  EXPECT_EQ(CountAt(nodes, "closures/fn/busy"), 2u);
  EXPECT_EQ(FindPath(nodes, "outer")->name, "outer@test:2");
  EXPECT_EQ(FindPath(nodes, "outer/leaf/busy")->name, "busy@helpers:1");
  EXPECT_EQ(FindPath(nodes, "closures/fn")->name, "fn@test:4");
}

// A function is called, dropped and collected; closures of another function are made until
// one lands at its old address, and that one is called. It must get a name and node of its
// own, whether the first function was called often (cached) or once (seen once).
TEST_P(LuaHook, AFunctionAtAFreedFunctionsAddressGetsItsOwnName) {
  Start(false, true);
  struct Case {
    const char *first, *second;
    int calls;
  };
  const Case cases[] = {{"often", "after", 100}, {"once", "next", 1}};
  std::string script = "reused = 0\n";
  for (const Case& k : cases) {
    std::string f = k.first, g = k.second, n = std::to_string(k.calls);
    script += "do collectgarbage() collectgarbage()\n"
              "local " + f + " = function() busy() end\n"
              "local at = tostring(" + f + ")\n"
              "for i = 1, " + n + " do " + f + "() end\n" +
              f + " = nil collectgarbage() collectgarbage()\n"
              "local " + g + ", made = nil, {}\n"
              "for i = 1, 20000 do local c = function() busy() end made[i] = c "
              "if tostring(c) == at then " + g + " = c break end end\n"
              "if " + g + " then reused = reused + 1 for i = 1, " + n + " do " + g + "() end end end\n";
  }
  auto nodes = Profile(script);
  ASSERT_EQ(rt_.Run(L_, "unused = reused < 2 and 'yes' or nil"), "");
  rt_.PushGlobal(L_, "unused");
  bool unused = rt_.tolstring(L_, -1, nullptr) != nullptr;
  rt_.settop(L_, -2);
  if (unused) GTEST_SKIP() << "freed addresses are not reused here (an allocator quarantine)";
  for (const Case& k : cases) {
    const TreeNode* f = FindPath(nodes, k.first);
    const TreeNode* g = FindPath(nodes, k.second);
    ASSERT_TRUE(f && g) << k.first << " and " << k.second;
    EXPECT_NE(f->name, g->name);
    EXPECT_EQ(f->name.substr(0, f->name.find('@')), k.first);
    EXPECT_EQ(f->count, uint32_t(k.calls));
    EXPECT_EQ(g->count, uint32_t(k.calls));
    EXPECT_EQ(CountAt(nodes, std::string(k.second) + "/busy"), uint32_t(k.calls));
  }
}

// A closure made for every call: the cache of addresses holds the functions alive, not every
// function ever seen, and all the closures share their one display name's node.
TEST_P(LuaHook, ClosuresMadePerCallLeaveTheCacheWhenCollected) {
  Start(false, true);
  DoLuaHook(L_, true);
  ASSERT_EQ(rt_.Run(L_, "function spawn() for i = 1, 20000 do local fn = function() return {} end fn() end end spawn()"), "");
  size_t before = CachedFunctionCount();
  ASSERT_EQ(rt_.Run(L_, "collectgarbage() collectgarbage() spawn() collectgarbage() collectgarbage()"), "");
  size_t after = CachedFunctionCount();
  DoLuaHook(L_, false);
  EXPECT_GE(before, 1u);
  EXPECT_LT(after, 200u) << "collected closures stay cached";
  SetFrameAtEnd(0);
  LogCpuFile("");
  auto nodes = ReadFrame(dir_ + "/cpu", dir_ + "/names", 0);
  const TreeNode* spawn = FindPath(nodes, "spawn");
  ASSERT_NE(spawn, nullptr);
  EXPECT_EQ(spawn->count, 2u);
  // fn's tables make its node's memory growth non-zero, so the node is written.
  const TreeNode* fn = FindPath(nodes, "spawn/fn");
  ASSERT_NE(fn, nullptr);
  EXPECT_EQ(fn->count, 40000u);
}

TEST_P(LuaHook, DisplayNamesCutLongNamesAndNameWhatIsMissing) {
  Start(false, true);
  std::string a49(49, 'a'), b60(60, 'b');
  ASSERT_EQ(rt_.Run(L_, "function nosrc() busy() end", "="), "");
  auto nodes = Profile("function " + a49 + "() busy() end\n" + "function " + b60 + "() busy() end\n" +
                       "(function() busy() end)()\n" + a49 + "() " + b60 + "() nosrc()\n");
  std::vector<std::string> names;
  for (const TreeNode& n : nodes)
    if (n.depth == 1) names.push_back(n.name);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (Paths{a49 + "@test:1", std::string(49, 'b') + "@test:2", "nosrc@unknown:-1", "unknown@test:3"}));
}

TEST_P(LuaHook, IndexHandlersStayUnprofiled) {
  Start(false, true);
  auto nodes = Profile(
      "local mt = { __index = function(t, k) local s = 0 for i = 1, 3000 do s = s + i end return s end,\n"
      "  __newindex = function(t, k, v) local s = 0 for i = 1, 3000 do s = s + i end end }\n"
      "function user() local o = setmetatable({}, mt) local v = o.x o.y = 1 end\n"
      "user()\n");
  ASSERT_NE(FindPath(nodes, "user"), nullptr);
  // 5.1 gives handlers no name, so nothing marks them: they are profiled as unknown functions.
  bool named = std::strcmp(GetParam().name, "Lua51") != 0;
  EXPECT_EQ(FindPath(nodes, "user/unknown") == nullptr, named);
  if (named) {
    EXPECT_EQ(nodes.size(), 1u);
  }
}

TEST_P(LuaHook, ErrorsUnwindingSeveralFramesAreTrimmedAtTheNextCall) {
  Start(false, true);
  auto nodes = Profile(
      "function e3() busy() error('boom') end\n"
      "function e2() e3() end\n"
      "function e1() e2() end\n"
      "function after() busy() end\n"
      "function top() pcall(e1) after() end\n"
      "top() after()\n");
  // e1 is called by pcall, a C function: no call site names it.
  EXPECT_EQ(CountAt(nodes, "top/unknown/e2/e3/busy"), 1u);
  EXPECT_EQ(CountAt(nodes, "top/after"), 1u);
  EXPECT_EQ(CountAt(nodes, "top/after/busy"), 1u);
  EXPECT_EQ(DepthOne(nodes), (Paths{"after", "top"}));
}

// A coroutine's functions nest under the function that resumed it; after a yield the
// resumer's calls go back under the resumer.
TEST_P(LuaHook, CoroutinesNestUnderTheirResumer) {
  Start(false, true);
  auto nodes = Profile(
      "function cobody() busy() coroutine.yield() again() end\n"
      "function again() busy() end\n"
      "function mid() busy() end\n"
      "function driver() local co = coroutine.create(cobody) coroutine.resume(co) mid() coroutine.resume(co) end\n"
      "driver() mid()\n");
  // cobody is started by coroutine.resume, a C function: no call site names it.
  EXPECT_EQ(CountAt(nodes, "driver/unknown/busy"), 1u);
  EXPECT_EQ(CountAt(nodes, "driver/mid"), 1u);
  EXPECT_EQ(CountAt(nodes, "driver/again"), 1u);
  EXPECT_EQ(DepthOne(nodes), (Paths{"driver", "mid"}));
}

// A coroutine resumed from outside any Lua function stays suspended inside cofn; the main
// thread's next top-level call has no Lua caller and must not nest under cofn.
TEST_P(LuaHook, TopLevelCallsDoNotNestUnderASuspendedCoroutine) {
  Start(false, true);
  auto nodes = Profile(
      "function cofn() busy() coroutine.yield() end\n"
      "function update() busy() end\n"
      "local co = coroutine.create(function() cofn() end) coroutine.resume(co) update()\n");
  EXPECT_EQ(CountAt(nodes, "unknown/cofn/busy"), 1u);
  EXPECT_EQ(CountAt(nodes, "update/busy"), 1u);
  EXPECT_EQ(DepthOne(nodes), (Paths{"unknown", "update"}));
}

TEST_P(LuaHook, CallsPastDepth100GetNoNode) {
  Start(false, true);
  auto nodes = Profile(
      "function deep(n) if n > 0 then deep(n - 1) end local s = 0 for i = 1, 3000 do s = s + i end end\n"
      "function after() busy() end\n"
      "deep(120) after()\n");
  int deepNodes = 0, maxDepth = 0;
  for (const TreeNode& n : nodes) {
    maxDepth = std::max(maxDepth, n.depth);
    if (n.name.rfind("deep@", 0) == 0) ++deepNodes;
  }
  EXPECT_EQ(maxDepth, 100);
  EXPECT_EQ(deepNodes, 100);
  EXPECT_EQ(DepthOne(nodes), (Paths{"after", "deep"}));
}

// Where the tail-called function's node lands. 5.1 reports the tail call as an ordinary
// call (its caller still on the stack) and ends the replaced frame with event 4, so the
// callee nests under the function that tail-called it. 5.3 and 5.4 report event 4 as a call
// replacing its caller, and LuaJIT replaces the frame before its call hook: the callee
// nests under the replaced caller's caller. Those runtimes name the callee after no call
// site ("unknown") or after the replaced one ("tailer").
std::string TailCalleePath(const std::string& runtime) {
  if (runtime == "Lua51") return "host/tailer/tailee";
  if (runtime == "LuaJIT") return "host/tailer";
  return "host/unknown";
}

TEST_P(LuaHook, TailCallsEndTheReplacedFrame) {
  Start(false, true);
  auto nodes = Profile(
      "function tailee() busy() end\n"
      "function tailer() return tailee() end\n"
      "function host() tailer() after() tailer() local s = 0 for i = 1, 20000 do s = s + i end end\n"
      "function after() busy() end\n"
      "host() after()\n");
  const TreeNode* callee = FindPath(nodes, TailCalleePath(GetParam().name));
  ASSERT_NE(callee, nullptr);
  EXPECT_NE(callee->name.find("@test:1"), std::string::npos) << callee->name << " is the tail-called function";
  EXPECT_EQ(CountAt(nodes, callee->path + "/busy"), 2u);
  EXPECT_EQ(CountAt(nodes, "host/after/busy"), 1u);
  EXPECT_EQ(DepthOne(nodes), (Paths{"after", "host"}));
  // Once the replaced frame has ended, host's own loop (before its return) is host's time.
  EXPECT_GT(FindPath(nodes, "host")->value2, 20u);
}

TEST_P(LuaHook, MemoryGrowthIsChargedInKilobytes) {
  Start(false, true);
  auto nodes = Profile(
      "collectgarbage('stop')\n"
      "function alloc() local t = {} for i = 1, 20000 do t[i] = {i} end keep = t end\n"
      "function grow() alloc() end\n"
      "grow()\n");
  const TreeNode* alloc = FindPath(nodes, "grow/alloc");
  ASSERT_NE(alloc, nullptr);
  EXPECT_GT(alloc->value, 500u);
  EXPECT_EQ(alloc->count2, 0u);
  EXPECT_LT(FindPath(nodes, "grow")->value, 50u);
}

// The hook reads the event's function, its caller's frame and the heap from the runtime's
// own structures once they have agreed with the API; on these 64-bit runtimes they must be
// taken up (else every event pays the API again) and the heap read must go on agreeing.
TEST_P(LuaHook, RuntimeStructuresAreReadOnceTheyAgreeWithTheApi) {
  Start(false, true);
  Profile("function f() busy() end function g() f() end g()");
  EXPECT_NE(g_reads.frames, FrameReads::None);
  if (g_reads.frames == FrameReads::JitSlots) {
    EXPECT_EQ(g_reads.jitCallers, Check::Agrees);
  }
  ASSERT_NE(g_reads.heap, HeapReads::None);
  ASSERT_EQ(rt_.Run(L_, "collectgarbage('stop') keep = {}"), "");
  for (int step = 0; step < 6; ++step) {
    ASSERT_EQ(rt_.Run(L_, "for i = 1, 300 do keep[#keep + 1] = string.rep('x', 40 + #keep) end"), "");
    EXPECT_EQ(HeapKilobytes(L_), GetLuaMemory(L_)) << "step " << step;
  }
  ASSERT_EQ(rt_.Run(L_, "keep = nil collectgarbage('restart') collectgarbage()"), "");
  EXPECT_EQ(HeapKilobytes(L_), GetLuaMemory(L_)) << "after a collection";
}

TEST_P(LuaHook, EngineSampleModePushesAndPopsSamples) {
  Start(true, false);
  profilingMode = kProfilingMethods;  // engine samples act in method-sampling mode only
  ASSERT_EQ(LuaProfileMode, kLuaEngineSamples);
  auto nodes = Profile(
      "function leaf() busy() end\n"
      "function outer() leaf() leaf() end\n"
      "outer()\n");
  EXPECT_EQ(KELEngineCheckStack(), 0u);
  ASSERT_FALSE(nodes.empty());
  EXPECT_EQ(nodes[0].name, "outer@test:2");
  EXPECT_EQ(nodes[0].fields, 5) << "short node lines outside the Lua tree mode";
  EXPECT_EQ(CountAt(nodes, "outer/leaf"), 2u);
}

INSTANTIATE_TEST_SUITE_P(Runtimes, LuaHook, ::testing::ValuesIn(kRuntimes),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LuaHookModes, BothFlagsGiveTheTreeModeNeitherGivesNone) {
  std::string path = RuntimePath("liblua5.3.so.0");
  ASSERT_TRUE(StartLuaOn(path.c_str(), true, true));
  EXPECT_EQ(LuaProfileMode, kLuaTree);
  ASSERT_TRUE(StartLuaOn(path.c_str(), false, false));
  EXPECT_EQ(LuaProfileMode, kLuaOff);
  LuaRuntime rt;
  ASSERT_TRUE(rt.Open(path));
  lua_State* L = rt.NewState();
  DoLuaHook(L, true);
  void* (*gethook)(lua_State*) = reinterpret_cast<void* (*)(lua_State*)>(dlsym(dlopen(path.c_str(), RTLD_NOW), "lua_gethook"));
  EXPECT_EQ(gethook(L), nullptr);
  rt.close(L);
}

}  // namespace
}  // namespace kel::lua::test
