// lua_binding_test.cpp - binding the real runtimes: generation, registry, record layout, helpers.
#include <gtest/gtest.h>

#include <cstring>

#include "fixtures/lua/runtime_loader.h"
#include "lua/lua_api.h"
#include "plugin/exports.h"
#include "plugin/settings.h"

namespace kel::lua::test {
namespace {

struct BindingCase {
  RuntimeCase runtime;
  Generation generation;
  int registryIndex;
};

const BindingCase kBindingCases[] = {
    {kRuntimes[0], Generation::Earlier, -10000},
    {kRuntimes[1], Generation::Later, -1001000},
    {kRuntimes[2], Generation::Lua54, -1001000},
    {kRuntimes[3], Generation::Earlier, -10000},
};

class LuaBinding : public ::testing::TestWithParam<BindingCase> {
 protected:
  void SetUp() override {
    path_ = RuntimePath(GetParam().runtime.file);
    ASSERT_TRUE(BindLua(path_.c_str()));
    ASSERT_TRUE(rt_.Open(path_));
    L_ = rt_.NewState();
  }
  void TearDown() override { rt_.close(L_); }

  std::string path_;
  LuaRuntime rt_;
  lua_State* L_ = nullptr;
};

TEST_P(LuaBinding, ChoosesGenerationRegistryAndWhatTheHookAndDumpNeed) {
  EXPECT_EQ(g_lua.generation, GetParam().generation);
  EXPECT_EQ(g_lua.registryIndex, GetParam().registryIndex);
  EXPECT_TRUE(HookUsable());
  EXPECT_TRUE(DumpUsable());
  // The registry index reaches the registry: a field set there is read back.
  g_lua.lua_pushboolean(L_, 1);
  g_lua.lua_setfield(L_, g_lua.registryIndex, "kel_probe");
  rt_.getfield(L_, g_lua.registryIndex, "kel_probe");
  EXPECT_EQ(g_lua.lua_type(L_, -1), kTypeBoolean);
  g_lua.lua_settop(L_, 0);
}

// The record is read in the bound layout: linedefined, not lastlinedefined, and short_src.
TEST_P(LuaBinding, ReadsTheActivationRecordInTheBoundLayout) {
  ASSERT_EQ(rt_.Run(L_, "\nfunction f()\n  local x = 1\n  return x\nend\n"), "");
  rt_.PushGlobal(L_, "f");
  ActivationRecord record;
  std::memset(&record, 0, sizeof record);
  ASSERT_TRUE(g_lua.lua_getinfo(L_, ">S", &record));
  EXPECT_EQ(RecordInt(&record, g_record.linedefined), 2);
  EXPECT_STREQ(RecordShortSrc(&record), "test");
  EXPECT_STREQ(RecordText(&record, g_record.what), "Lua");
}

TEST_P(LuaBinding, PointerKeysAndNumbersWorkOnEveryGeneration) {
  int marker = 0, other = 0;
  g_lua.lua_createtable(L_, 0, 0);  // slot 1
  g_lua.lua_pushboolean(L_, 1);
  RawSetP(L_, -2, &marker);
  g_lua.lua_pushnil(L_);  // the table is now at -2: relative indices must be made absolute
  RawGetP(L_, -2, &marker);
  EXPECT_TRUE(g_lua.lua_toboolean(L_, -1));
  RawGetP(L_, 1, &other);
  EXPECT_EQ(g_lua.lua_type(L_, -1), kTypeNil);
  EXPECT_EQ(g_lua.lua_gettop(L_), 4);
  g_lua.lua_pushlstring(L_, "2.5", 3);
  EXPECT_EQ(ToNumber(L_, -1), 2.5);
  g_lua.lua_settop(L_, 0);
}

TEST_P(LuaBinding, LaterBindingCallsReturnTheFirstResult) {
  Generation first = g_lua.generation;
  const char* other = std::strcmp(GetParam().runtime.file, "liblua5.3.so.0") ? "liblua5.3.so.0" : "liblua5.1.so.0";
  EXPECT_TRUE(BindLua(RuntimePath(other).c_str()));
  EXPECT_TRUE(BindLua("/nonexistent/liblua.so"));
  EXPECT_EQ(g_lua.generation, first);
}

INSTANTIATE_TEST_SUITE_P(Runtimes, LuaBinding, ::testing::ValuesIn(kBindingCases),
                         [](const auto& info) { return std::string(info.param.runtime.name); });

// On 5.1 the pointer-key helpers are substitutes: check they really store under the pointer
// by reading the key back with lua_next.
TEST(LuaBinding51, SubstitutesStoreUnderALightUserdataKey) {
  std::string path = RuntimePath("liblua5.1.so.0");
  ASSERT_TRUE(BindLua(path.c_str()));
  ASSERT_EQ(g_lua.lua_rawgetp, nullptr);
  LuaRuntime rt;
  ASSERT_TRUE(rt.Open(path));
  lua_State* L = rt.NewState();
  int marker = 0;
  g_lua.lua_createtable(L, 0, 0);
  g_lua.lua_pushlstring(L, "v", 1);
  RawSetP(L, 1, &marker);
  g_lua.lua_pushnil(L);
  ASSERT_TRUE(g_lua.lua_next(L, 1));
  EXPECT_EQ(g_lua.lua_type(L, -2), kTypeLightUserdata);
  EXPECT_EQ(g_lua.lua_topointer(L, -2), &marker);
  EXPECT_STREQ(g_lua.lua_tolstring(L, -1, nullptr), "v");
  g_lua.lua_settop(L, 2);  // keep the key for the next step
  EXPECT_FALSE(g_lua.lua_next(L, 1)) << "one entry only";
  rt.close(L);
}

TEST(LuaBindingFailure, AFailedFirstBindingStaysFailed) {
  EXPECT_FALSE(BindLua("/nonexistent/liblua.so"));
  EXPECT_FALSE(BindLua(RuntimePath("liblua5.3.so.0").c_str()));
  EXPECT_FALSE(LuaBound());
  EXPECT_FALSE(StartLuaOn("/nonexistent/liblua.so", false, true));
}

// With the started flag set by the managed profiler alone and no runtime bound, the Lua
// exports do nothing.
TEST(LuaBindingFailure, ExportsWithoutARuntimeDoNothing) {
  std::string dir = TempDir();
  StartLuaOn("/nonexistent/liblua.so", false, true);
  g_started = true;
  ASSERT_EQ(LuaProfileMode, kLuaTree);
  int fakeState = 0;
  DoLuaHook(&fakeState, true);
  EXPECT_EQ(GetLuaMemory(&fakeState), 0);
  ASSERT_TRUE(lua_setmap_path((dir + "/map").c_str()));
  LuaDumpObj(&fakeState, (dir + "/dump").c_str(), true);
  EXPECT_NE(access((dir + "/map").c_str(), F_OK), -1);
  EXPECT_EQ(access((dir + "/dump.lo").c_str(), F_OK), -1);
  EXPECT_EQ(access((dir + "/dump.lk").c_str(), F_OK), -1);
}

}  // namespace
}  // namespace kel::lua::test
