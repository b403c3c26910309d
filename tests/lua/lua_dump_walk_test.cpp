// lua_dump_walk_test.cpp - the dump against a plainly recursive walk on graphs both can walk:
// the same counts, and the same order of first arrivals, from the top level and from inside
// deep, tail-calling and coroutine call stacks; and a dump taken while a chunk is loading.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <set>

#include "fixtures/lua/runtime_loader.h"
#include "fixtures/name_map.h"
#include "lua_dump_reference.h"
#include "plugin/exports.h"

namespace kel::lua::test {
namespace {

// kel's dump, read back by edge name.
struct KelDump {
  int32_t kinds[6] = {0, 0, 0, 0, 0, 0};
  std::map<std::string, int> edges;
  std::vector<std::string> newNames;  // names the dump added to the map, in order
};

// Id-name lines of a text map file.
std::vector<std::pair<int, std::string>> MapLines(const std::string& path) {
  std::vector<std::pair<int, std::string>> lines;
  for (const kel::test::NameRecord& r : ParseNameMapFile(ReadFile(path)).records) lines.emplace_back(int(r.id), r.name);
  return lines;
}

const char* const kGraph =
    "collectgarbage('stop')\n"
    "local shared = { leaf = {} }\n"
    "graph = { a = shared, b = shared, [1] = {}, [2.5] = {}, [true] = {}, [shared] = 'key', [print] = {} }\n"
    "weak_k = setmetatable({}, { __mode = 'k' }) weak_k[{}] = {}\n"
    "weak_v = setmetatable({}, { __mode = 'v' }) weak_v[{}] = {}\n"
    "local up1, up2 = {}, {}\n"
    "function closure_one() return up1, up2 end\n"
    // deeper than the walked-stack bound lets a value chain go
    "chain = {} do local t = chain for i = 1, 2000 do t.next = {} t = t.next end end\n"
    "mchain = {} do local m = mchain for i = 1, 2000 do local n = {} setmetatable(m, n) m = n end end\n"
    "do local f = function() end for i = 1, 1000 do local g = f f = function() return g end end fchain = f end\n"
    "do local c for i = 1, 200 do local p = c c = coroutine.create(function() return p end) end cchain = c end\n"
    "co_new = coroutine.create(function() end)\n"
    "co_dead = coroutine.create(function() end) coroutine.resume(co_dead)\n"
    "co_yielded = coroutine.create(function(a) local inside = {} coroutine.yield(inside, {}) end)\n"
    "coroutine.resume(co_yielded, {})\n"
    "local function deep(n) local x = { n } if n == 0 then coroutine.yield() else deep(n - 1) end end\n"
    "co_deep = coroutine.create(function() deep(100) end) coroutine.resume(co_deep)\n"
    "local function tails(n) local x = {} if n == 0 then coroutine.yield() return end return tails(n - 1) end\n"
    "co_tails = coroutine.create(function() tails(60) end) coroutine.resume(co_tails)\n"
    "if newproxy then proxy = newproxy(true) getmetatable(proxy).held = {} end\n";

class LuaDumpWalk : public ::testing::TestWithParam<RuntimeCase> {
 protected:
  void SetUp() override {
    dir_ = TempDir();
    std::string path = RuntimePath(GetParam().file);
    ASSERT_TRUE(StartLuaOn(path.c_str(), false, false));
    ASSERT_TRUE(lua_setmap_path(Map().c_str()));
    ASSERT_TRUE(rt_.Open(path));
    L_ = rt_.NewState();
    current_ = this;
    rt_.SetFunction(L_, "dump_here", [](lua_State*) {
      current_->DumpBoth();
      return 0;
    });
    // A userdata whose metatable holds a table, made from C on every runtime.
    rt_.NewUserdata(L_);
    rt_.createtable(L_, 0, 0);
    rt_.createtable(L_, 0, 0);
    rt_.setfield(L_, -2, "held_by_userdata");
    rt_.setmetatable(L_, -2);
    rt_.setfield(L_, g_lua.registryIndex, "a_userdata");
    ASSERT_EQ(rt_.Run(L_, kGraph), "");
  }
  void TearDown() override { rt_.close(L_); }

  std::string Map() const { return dir_ + "/map"; }

  KelDump DumpWithKel() {
    std::string base = dir_ + "/dump" + std::to_string(++dumps_);
    size_t known = MapLines(Map()).size();
    LuaDumpObj(L_, base.c_str(), true);
    KelDump out;
    std::map<int, std::string> names;
    auto lines = MapLines(Map());
    for (size_t i = 0; i < lines.size(); ++i) {
      names[lines[i].first] = lines[i].second;
      if (i >= known && lines[i].first > 2000) out.newNames.push_back(lines[i].second);
    }
    for (const std::string& line : Lines(ReadFile(base + ".lo"))) {
      int level, id, zero, count;
      if (std::sscanf(line.c_str(), "%d,%d,%d,%d", &level, &id, &zero, &count) == 4) out.kinds[id - 100] = count;
    }
    for (const std::string& line : Lines(ReadFile(base + ".lk"))) {
      int level, id, zero, count;
      if (std::sscanf(line.c_str(), "%d,%d,%d,%d", &level, &id, &zero, &count) == 4 && level == 2)
        out.edges[names[id]] = count;
    }
    return out;
  }

  // Both walks of the same state at the same moment; the map's names before kel's dump.
  void DumpBoth() {
    for (const auto& [id, name] : MapLines(Map())) known_.insert(name);
    kel_ = DumpWithKel();
    if (withReference_) reference_ = ReferenceWalk().Run(L_);
  }

  void ExpectSame() {
    for (int kind : {1, 2, 4, 5}) EXPECT_EQ(kel_.kinds[kind], reference_.kinds[kind]) << "kind " << kind;
    EXPECT_EQ(kel_.edges, reference_.edges);
    std::vector<std::string> expected;
    for (const std::string& name : reference_.order)
      if (!known_.count(name)) expected.push_back(name);
    EXPECT_EQ(kel_.newNames, expected) << "names reach the map in the order they are first reached";
    EXPECT_GT(reference_.kinds[1], 3000) << "the graph was walked";
  }

  static LuaDumpWalk* current_;
  std::string dir_;
  LuaRuntime rt_;
  lua_State* L_ = nullptr;
  int dumps_ = 0;
  bool withReference_ = true;  // the recursive walk cannot step around a half-loaded function
  std::set<std::string> known_;
  KelDump kel_;
  ReferenceDump reference_;
};
LuaDumpWalk* LuaDumpWalk::current_ = nullptr;

// Where the dump is taken: from C with no Lua call running, or by dump_here() inside Lua.
struct Moment {
  const char* name;
  const char* code;
} const kMoments[] = {
    {"top level", nullptr},
    {"inside 300 nested calls",
     "local function down(n) local here = { n } if n == 0 then dump_here() else down(n - 1) end end down(300)"},
    {"inside tail calls",
     "local function down(n) local here = {} if n == 0 then dump_here() return end return down(n - 1) end down(80)"},
    {"inside a coroutine",
     "local co = coroutine.create(function() local mine = {}\n"
     "  local function deep(n) local x = {} if n == 0 then dump_here() else deep(n - 1) end end deep(50) end)\n"
     "assert(coroutine.resume(co))"},
};

TEST_P(LuaDumpWalk, GivesTheCountsAndOrderOfARecursiveWalk) {
  for (const Moment& moment : kMoments) {
    SCOPED_TRACE(moment.name);
    known_.clear();
    kel_ = KelDump();
    reference_ = ReferenceDump();
    if (moment.code) ASSERT_EQ(rt_.Run(L_, moment.code), "");
    else DumpBoth();
    ExpectSame();
  }
  // The suspended coroutine's 100 levels and the names of their locals.
  EXPECT_EQ(kel_.edges["x : test:16"], 101);
}

// load keeps the function it is building in one of its slots while it calls the reader, with
// upvalues not in place yet; a dump taken from the reader must step around it.
TEST_P(LuaDumpWalk, DumpsFromInsideALoadReader) {
  withReference_ = false;
  ASSERT_EQ(rt_.Run(L_,
                    "local parts = { 'return ', '1' }\n"
                    "local function reader() local reader_local = {} dump_here() return table.remove(parts, 1) end\n"
                    "local f = load(reader)\n"
                    "assert(f() == 1)\n"),
            "");
  EXPECT_EQ(kel_.edges["reader_local : test:2"], 1);
  EXPECT_GT(kel_.kinds[1], 3000);
}

// Near the deepest stack a runtime allows, growing a stack may fail or (LuaJIT) raise; the
// dump walks what fits and returns.
TEST_P(LuaDumpWalk, DumpsNearTheDeepestCallStack) {
  withReference_ = false;
  ASSERT_EQ(rt_.Run(L_,
                    "local max, target = 0, math.huge\n"
                    "local function down(n) max = n if n == target then dump_here() return end down(n + 1) end\n"
                    "pcall(down, 1) local deepest = max\n"
                    "for _, back in ipairs({ 200, 600, 1500 }) do\n"
                    "  target = deepest - back assert(pcall(down, 1))\n"
                    "end\n"),
            "");
  EXPECT_EQ(dumps_, 3);
  EXPECT_GT(kel_.kinds[1], 3000);
}

INSTANTIATE_TEST_SUITE_P(Runtimes, LuaDumpWalk, ::testing::ValuesIn(kRuntimes),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kel::lua::test
