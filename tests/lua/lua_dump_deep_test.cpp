// lua_dump_deep_test.cpp - dumps of chains a million links long, of every kind of reference,
// taken on a thread with a 1 MB stack (what a Windows game's main thread gets): each ends,
// writes whole files, raises nothing and leaves the state usable.
#include <gtest/gtest.h>
#include <pthread.h>

#include <cstdlib>
#include <string>

#include "fixtures/lua/runtime_loader.h"
#include "plugin/exports.h"

namespace kel::lua::test {
namespace {

constexpr int kLinks = 1000000;

// Runs LuaDumpObj on a thread of its own with a 1 MB stack.
void DumpOnSmallStack(lua_State* L, const std::string& base) {
  struct Job {
    lua_State* L;
    const std::string* base;
  } job{L, &base};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 1 << 20);
  pthread_t thread;
  auto run = [](void* arg) -> void* {
    Job* j = static_cast<Job*>(arg);
    LuaDumpObj(j->L, j->base->c_str(), true);
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attr, run, &job), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

struct Chain {
  const char* name;
  const char* code;  // builds the chain from N; null: userdata, built from C
  int kind;          // the kind code each link is counted under
  int fewest;        // links that must be counted, on every runtime
};

const Chain kChains[] = {
    // Each metatable goes straight to the walk: the Lua stack's own limit ends it
    // (8000 slots for C code in 5.1 and LuaJIT).
    {"metatables", "local m = {} root = m for i = 1, N do local n = {} setmetatable(m, n) m = n end", 1, 7000},
    // Value chains end at the walked-stack bound of 3000 slots.
    {"table fields", "local t = {} root = t for i = 1, N do t.next = {} t = t.next end", 1, 1000},
    {"upvalues", "local f = function() end for i = 1, N do local g = f f = function() return g end end root = f", 2,
     1000},
    // Each thread is walked on its own stack, so these chains are walked to their ends.
    {"new coroutines", "local c for i = 1, N do local p = c c = coroutine.create(function() return p end) end root = c",
     4, kLinks},
    {"suspended coroutines",
     "local c for i = 1, N do local co = coroutine.create(function(p) coroutine.yield() end)\n"
     "  coroutine.resume(co, c) c = co end root = c",
     4, kLinks},
    {"userdata", nullptr, 5, 700},
};

class LuaDumpDeep : public ::testing::TestWithParam<RuntimeCase> {
 protected:
  void SetUp() override {
    dir_ = TempDir();
    std::string path = RuntimePath(GetParam().file);
    ASSERT_TRUE(StartLuaOn(path.c_str(), false, false));
    ASSERT_TRUE(lua_setmap_path((dir_ + "/map").c_str()));
    ASSERT_TRUE(rt_.Open(path));
  }

  // A userdata whose metatable holds the previous one, N times.
  void BuildUserdataChain(lua_State* L) {
    for (int i = 0; i < kLinks; ++i) {
      rt_.NewUserdata(L);
      rt_.createtable(L, 0, 1);
      rt_.getfield(L, g_lua.registryIndex, "root");
      rt_.setfield(L, -2, "next");
      rt_.setmetatable(L, -2);
      rt_.setfield(L, g_lua.registryIndex, "root");
    }
  }

  std::string dir_;
  LuaRuntime rt_;
};

TEST_P(LuaDumpDeep, ChainsOfAMillionLinksOnAOneMegabyteStack) {
  for (const Chain& chain : kChains) {
    SCOPED_TRACE(chain.name);
    lua_State* L = rt_.NewState();
    ASSERT_EQ(rt_.Run(L, "collectgarbage('stop')"), "");
    if (chain.code) ASSERT_EQ(rt_.Run(L, "local N = " + std::to_string(kLinks) + "\n" + chain.code), "");
    else BuildUserdataChain(L);
    int top = rt_.gettop(L);
    std::string base = dir_ + "/" + std::to_string(chain.kind) + chain.name;
    DumpOnSmallStack(L, base);

    std::vector<std::string> lo = Lines(ReadFile(base + ".lo"));
    ASSERT_EQ(lo.size(), 5u) << "the count file is whole";
    const int row[6] = {0, 1, 2, 0, 3, 4};
    long counted = std::atol(lo[size_t(row[chain.kind])].substr(lo[size_t(row[chain.kind])].rfind(',') + 1).c_str());
    EXPECT_GE(counted, chain.fewest);
    EXPECT_EQ(Lines(ReadFile(base + ".lk")).size() > 2, true);
    EXPECT_EQ(rt_.gettop(L), top) << "nothing left on the stack";
    EXPECT_EQ(rt_.Run(L, "root = nil collectgarbage() return 1"), "") << "the state still runs";
    rt_.close(L);
  }
}

INSTANTIATE_TEST_SUITE_P(Runtimes, LuaDumpDeep, ::testing::ValuesIn(kRuntimes),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kel::lua::test
