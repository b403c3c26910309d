// lua_dump_test.cpp - the object dump over known graphs on real runtimes: the ".lo" and ".lk"
// counts and the object map's id-name records.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>

#include "fixtures/lua/runtime_loader.h"
#include "fixtures/name_map.h"
#include "plugin/exports.h"
#include "plugin/settings.h"

namespace kel::lua::test {
namespace {

class LuaDump : public ::testing::TestWithParam<RuntimeCase> {
 protected:
  void SetUp() override {
    dir_ = TempDir();
    path_ = RuntimePath(GetParam().file);
    ASSERT_TRUE(StartLuaOn(path_.c_str(), false, false));
    ASSERT_TRUE(lua_setmap_path(Map().c_str()));
    ASSERT_TRUE(rt_.Open(path_));
    L_ = rt_.NewState();
    // No collection may remove weakly held test objects between the script and the dump.
    ASSERT_EQ(rt_.Run(L_, "collectgarbage('stop')"), "");
  }
  void TearDown() override { rt_.close(L_); }

  std::string Map() const { return dir_ + "/map"; }
  std::string Base(int n) const { return dir_ + "/dump" + std::to_string(n); }

  // Runs a script and, when it ran cleanly, dumps with edge names into dump n; returns the script's error.
  std::string RunThenDump(int n, const std::string& script) {
    std::string error = rt_.Run(L_, script);
    if (error.empty()) LuaDumpObj(L_, Base(n).c_str(), true);
    return error;
  }

  // Kind code -> count from a ".lo" file.
  std::map<int, uint32_t> Kinds(int n) {
    std::map<int, uint32_t> kinds;
    for (const std::string& line : Lines(ReadFile(Base(n) + ".lo"))) {
      int level, id, zero;
      unsigned count;
      if (std::sscanf(line.c_str(), "%d,%d,%d,%u", &level, &id, &zero, &count) == 4) kinds[id - 100] = count;
    }
    return kinds;
  }

  // Arrivals under an edge name in dump n (0 when the name is absent).
  int Edge(int n, const std::string& name) {
    std::map<std::string, int> ids;
    for (const kel::test::NameRecord& r : ParseNameMapFile(ReadFile(Map())).records) ids[r.name] = int(r.id);
    if (!ids.count(name)) return 0;
    for (const std::string& line : Lines(ReadFile(Base(n) + ".lk"))) {
      int level, id, zero, count;
      if (std::sscanf(line.c_str(), "%d,%d,%d,%d", &level, &id, &zero, &count) == 4 && level == 2 && id == ids[name])
        return count;
    }
    return 0;
  }

  std::string dir_, path_;
  LuaRuntime rt_;
  lua_State* L_ = nullptr;
};

TEST_P(LuaDump, CountsArrivalsAndWalksEachObjectOnce) {
  LuaDumpObj(L_, Base(1).c_str(), true);
  ASSERT_EQ(RunThenDump(2,
                        "local two = { inner_once = {} }\n"
                        "pair_holder = { p_ref = two, q_ref = two }\n"
                        "local up_value_t = {}\n"
                        "function uses_up() return up_value_t end\n"
                        "keyed = { [uses_up] = true }\n"),
            "");
  // pair_holder, two (reached twice), inner_once, up_value_t, keyed: 6 table arrivals;
  // uses_up is reached as a global and as a key. 5.1 and LuaJIT also reach the globals
  // through the new function's environment.
  bool environments = g_lua.generation == Generation::Earlier;
  auto before = Kinds(1), after = Kinds(2);
  EXPECT_EQ(after[1] - before[1], environments ? 7u : 6u);
  EXPECT_EQ(Edge(2, "[environment]") - Edge(1, "[environment]"), environments ? 1 : 0);
  EXPECT_EQ(after[2] - before[2], 2u);
  EXPECT_GT(after[5], 0u) << "the io library's files are userdata";
  EXPECT_EQ(Edge(2, "p_ref"), 1);
  EXPECT_EQ(Edge(2, "q_ref"), 1);
  EXPECT_EQ(Edge(2, "inner_once"), 1) << "a table reached twice is walked once";
  EXPECT_EQ(Edge(2, "up_value_t"), 1) << "upvalues are walked";
  EXPECT_GT(Edge(2, "[metatable]"), 0);
  EXPECT_EQ(Edge(2, "[key]") - Edge(1, "[key]"), 1);

  std::vector<std::string> lo = Lines(ReadFile(Base(2) + ".lo"));
  ASSERT_EQ(lo.size(), 5u);
  EXPECT_EQ(lo[0], "#-1");
  EXPECT_EQ(lo[1].substr(0, 6), "1,101,");
  EXPECT_EQ(lo[4].substr(0, 6), "1,105,");
  std::vector<std::string> lk = Lines(ReadFile(Base(2) + ".lk"));
  EXPECT_EQ(lk[0], "#-1");
  EXPECT_EQ(lk[1], "1,2000,0,0");

  // Each id-name record reaches the map once, however many dumps use it.
  std::string map = ReadFile(Map());
  EXPECT_EQ(map.rfind("0,Root\r\n1100,Memory\r\n100,unused0\r\n101,table\r\n", 0), 0u);
  EXPECT_EQ(map.find("\r\n200,key\r\n"), map.rfind("\r\n200,key\r\n"));
  EXPECT_NE(map.find(",[registry]\r\n"), std::string::npos);
  size_t first = map.find(",p_ref\r\n");
  EXPECT_NE(first, std::string::npos);
  EXPECT_EQ(first, map.rfind(",p_ref\r\n"));
}

// Each key type names its edge in its own form.
TEST_P(LuaDump, NamesEdgesAfterTheirKeys) {
  ASSERT_EQ(RunThenDump(1,
                        "key_table = {}\n"
                        "keyed_values = { [7] = {}, [2.5] = {}, [1e20] = {}, [true] = {}, [false] = {},\n"
                        "  plain_key = {}, [key_table] = {} }\n"),
            "");
  rt_.PushGlobal(L_, "key_table");
  char tableName[64];
  std::snprintf(tableName, sizeof tableName, "[table:%p]", g_lua.lua_topointer(L_, -1));
  rt_.settop(L_, -2);
  for (const char* name : {"[7]", "[2.5]", "[1e+20]", "[true]", "[false]", "plain_key"})
    EXPECT_EQ(Edge(1, name), 1) << name;
  // Number keys are named as "%lg" prints them, on both sides of where it turns to exponents.
  ASSERT_EQ(RunThenDump(2,
                        "numbered = {}\n"
                        "for _, k in ipairs({ 0, -3, 999999, -999999, 1000000, -1000000, 123456.5, 2^31 }) do\n"
                        "  numbered[k] = {} end\n"),
            "");
  for (double key : {0.0, -3.0, 999999.0, -999999.0, 1e6, -1e6, 123456.5, 2147483648.0}) {
    char name[64];
    std::snprintf(name, sizeof name, "[%lg]", key);
    EXPECT_EQ(Edge(2, name), 1) << name;
  }
  EXPECT_EQ(Edge(1, tableName), 1) << tableName;
}

TEST_P(LuaDump, WeakModesSkipKeysOrValuesButNotMetatables) {
  ASSERT_EQ(RunThenDump(1,
                        "local function pair(mode, n)\n"
                        "  local mt = { __mode = mode }\n"
                        "  mt['mt_marker' .. n] = {}\n"
                        "  local t = setmetatable({}, mt)\n"
                        "  t[{ ['key_marker' .. n] = {} }] = { ['value_marker' .. n] = {} }\n"
                        "  return t\n"
                        "end\n"
                        "weak = { pair('k', 1), pair('v', 2), pair('kv', 3), pair(nil, 4) }\n"),
            "");
  struct Expect {
    int n, key, value;
  } cases[] = {{1, 0, 1}, {2, 1, 0}, {3, 0, 0}, {4, 1, 1}};
  for (const Expect& c : cases) {
    std::string n = std::to_string(c.n);
    EXPECT_EQ(Edge(1, "key_marker" + n), c.key) << "mode " << c.n;
    EXPECT_EQ(Edge(1, "value_marker" + n), c.value) << "mode " << c.n;
    EXPECT_EQ(Edge(1, "mt_marker" + n), 1) << "the metatable is walked in every mode";
  }
}

TEST_P(LuaDump, WalksTheLocalsOfASuspendedCoroutine) {
  ASSERT_EQ(RunThenDump(1,
                        "\n"
                        "suspended = coroutine.create(function(arg_t) local secret_local = {} coroutine.yield() end)\n"
                        "coroutine.resume(suspended, {})\n"),
            "");
  EXPECT_EQ(Edge(1, "secret_local : test:2"), 1);
  EXPECT_EQ(Edge(1, "arg_t : test:2"), 1);
}

// Values reached on a thread whose stack holds more than 3000 slots are neither counted
// nor walked.
TEST_P(LuaDump, BoundsTheWalkedStackAt3000Slots) {
  lua_State* T = rt_.newthread(L_);
  rt_.setfield(L_, g_lua.registryIndex, "big_thread");
  rt_.checkstack(T, 3100, nullptr);
  for (int i = 0; i < 2999; ++i) rt_.createtable(T, 0, 0);
  LuaDumpObj(L_, Base(1).c_str(), true);
  EXPECT_EQ(Edge(1, "[2500]"), 1);
  EXPECT_EQ(Edge(1, "[2999]"), 1);
  rt_.createtable(T, 0, 0);
  LuaDumpObj(L_, Base(2).c_str(), true);
  EXPECT_EQ(Edge(2, "[2500]"), 0);
  EXPECT_EQ(Edge(2, "[3000]"), 0);
  EXPECT_EQ(Kinds(1)[1] - Kinds(2)[1], 2999u);
}

TEST_P(LuaDump, WithoutRecordNamesTheLinkFileHoldsItsHeaderOnly) {
  LuaDumpObj(L_, Base(1).c_str(), false);
  EXPECT_EQ(ReadFile(Base(1) + ".lk"), "#-1\r\n1,2000,0,0\r\n");
  EXPECT_EQ(ReadFile(Map()).find(",[registry]"), std::string::npos) << "no edge-name ids are made";
  EXPECT_GT(Kinds(1)[1], 0u);
}

// A coroutine passed as the state ends the dump without raising: the files stay empty.
TEST_P(LuaDump, ACoroutineStateEndsTheDumpQuietly) {
  ASSERT_EQ(rt_.Run(L_, "co_state = coroutine.create(function() end)"), "");
  rt_.PushGlobal(L_, "co_state");
  lua_State* co = rt_.tothread(L_, -1);
  ASSERT_NE(co, nullptr);
  int slots = rt_.gettop(co);
  LuaDumpObj(co, Base(1).c_str(), true);
  EXPECT_EQ(access((Base(1) + ".lo").c_str(), F_OK), 0);
  EXPECT_EQ(ReadFile(Base(1) + ".lo"), "");
  EXPECT_EQ(ReadFile(Base(1) + ".lk"), "");
  EXPECT_EQ(ReadFile(Map()), "0,Root\r\n1100,Memory\r\n");
  EXPECT_EQ(rt_.gettop(co), slots) << "nothing left on the coroutine";
  // The state is still usable, and a dump of the main thread works.
  LuaDumpObj(L_, Base(2).c_str(), false);
  EXPECT_GT(Kinds(2)[1], 0u);
}

INSTANTIATE_TEST_SUITE_P(Runtimes, LuaDump, ::testing::ValuesIn(kRuntimes),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LuaDumpMap, BinaryFormWritesTheHeaderAndStringRecords) {
  MarkStartTime("");
  std::string dir = TempDir();
  ASSERT_TRUE(lua_setmap_path((dir + "/map").c_str()));
  std::string header("\x42\x01\0\0\0\0\4\0Root\x4c\x04\0\0\6\0Memory", 24);
  EXPECT_EQ(ReadFile(dir + "/map"), header);

  // A dump adds the type names, "key" and its edge names as string records too; the first
  // edge name of the process gets id 2001.
  std::string path = RuntimePath("liblua5.3.so.0");
  ASSERT_TRUE(StartLuaOn(path.c_str(), false, false));
  LuaRuntime rt;
  ASSERT_TRUE(rt.Open(path));
  lua_State* L = rt.NewState();
  LuaDumpObj(L, (dir + "/dump").c_str(), true);
  rt.close(L);
  auto record = [](int32_t id, const std::string& text) {
    std::string r(reinterpret_cast<const char*>(&id), 4);
    uint16_t length = uint16_t(text.size());
    return r + std::string(reinterpret_cast<const char*>(&length), 2) + text;
  };
  std::string expected = header + record(100, "unused0") + record(101, "table") + record(102, "function") +
                         record(103, "unused3") + record(104, "thread") + record(105, "userdata") +
                         record(200, "key") + record(2001, "[registry]");
  EXPECT_EQ(ReadFile(dir + "/map").substr(0, expected.size()), expected);
  EXPECT_EQ(ReadFile(dir + "/dump.lk").rfind("#-1\r\n1,2000,0,0\r\n2,2001,0,1\r\n", 0), 0u) << "per-dump files stay text";

  EXPECT_FALSE(lua_setmap_path((dir + "/missing/map").c_str()));
}

}  // namespace
}  // namespace kel::lua::test
