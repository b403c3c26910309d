// runtime_bootstrap_test.cpp - the wrapper bootstrap on Debian's runtime: a game that never
// references the wrapper gets it loaded, once, at its first script message method.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "mono_host.h"
#include "runtime_dumps.h"

using namespace kel::test;

namespace {

struct Boot {
  std::string log;
  std::string dir;
  void* kel = nullptr;
  int result = -2;
};

// Starts the runtime with the product library loaded as the game would load it, lets
// `prepare` call its exports, then runs the game.
template <class Prepare>
Boot RunBootGame(const char* runtime, const char* wrapperPath, Prepare prepare) {
  Boot boot;
  boot.dir = TempDir();
  setenv("KEL_BOOT_LOG", (boot.dir + "/log.txt").c_str(), 1);
  setenv("KEL_BOOT_RUNTIME", runtime, 1);
  setenv("KEL_WRAPPER_ASSEMBLY", wrapperPath, 1);
  MonoHost host;
  MonoHostOptions o;
  o.runtimePath = runtime;
  o.allocations = true;
  o.dllMap = {{"kel", KEL_LIBRARY_PATH}};
  EXPECT_TRUE(host.Start(o)) << host.error();
  boot.kel = dlopen(KEL_LIBRARY_PATH, RTLD_NOW);
  EXPECT_NE(boot.kel, nullptr);
  prepare(boot.kel);
  EXPECT_TRUE(host.Invoke(kFixtures + "/BootGame.dll", "Boot", "Player", "Run", {}, &boot.result)) << host.error();
  boot.log = ReadFile(boot.dir + "/log.txt");
  return boot;
}

template <class Fn>
Fn Export(void* kel, const char* name) {
  return reinterpret_cast<Fn>(dlsym(kel, name));
}

auto HookEntry(const char* runtime) {
  return [runtime](void* kel) { EXPECT_TRUE(Export<bool (*)(const char*)>(kel, "hook_entry")(runtime)); };
}

}  // namespace

// The load comes at the first Update, before its body; AwakeLater and FixedUpdate do not
// qualify; the second Update and Start find it done. The wrapper's StartProfilerOn then
// records the game's allocations, so the bootstrap left the profiler's callbacks alone.
TEST(RuntimeBootstrap, LoadsTheWrapperOnceBeforeTheFirstScriptMethod) {
  Boot b = RunBootGame(kBoehmRuntime, KEL_BOOT_WRAPPER, HookEntry(kBoehmRuntime));
  EXPECT_EQ(b.result, 1);
  EXPECT_EQ(b.log, "AwakeLater\nFixedUpdate\nStaticInit 1\nUpdate\nUpdate\nStart\n");
  const std::string tree = b.dir + "/alloc.txt";
  Export<void (*)(const char*, const char*)>(b.kel, "IdMapFile")((b.dir + "/names.txt").c_str(), (b.dir + "/ids.txt").c_str());
  Export<void (*)(const char*)>(b.kel, "DumpCallTree")(tree.c_str());
  NameMap names = ReadNameMap(b.dir + "/names.txt");
  std::vector<TreeBlock> blocks = ReadBlocks(tree, names);
  ASSERT_EQ(blocks.size(), 1u);
  // Run was entered before profiling started: its 64 players hang from the root.
  std::vector<int> players;
  CountAt(blocks[0], "/" + std::string(kAllocWrapper), &players);
  unsigned atRoot = 0;
  for (int i : players)
    if (blocks[0].lines[i].depth == 1) atRoot += blocks[0].lines[i].count;
  EXPECT_GE(atRoot, 64u);
}

TEST(RuntimeBootstrap, MissingWrapperFileEndsQuietly) {
  Boot b = RunBootGame(kBoehmRuntime, "/nonexistent-kel-dir/KELWrapper_Windows.dll", HookEntry(kBoehmRuntime));
  EXPECT_EQ(b.result, 1);
  EXPECT_EQ(b.log, "AwakeLater\nFixedUpdate\nUpdate\nUpdate\nStart\n");
}

TEST(RuntimeBootstrap, PreLoadOnlyBinds) {
  Boot b = RunBootGame(kSgenRuntime, KEL_BOOT_WRAPPER, [](void* kel) {
    EXPECT_FALSE(Export<bool (*)(const char*)>(kel, "PreLoad")("/nonexistent-kel-dir/libmono.so"));
    EXPECT_TRUE(Export<bool (*)(const char*)>(kel, "PreLoad")(kSgenRuntime));
  });
  EXPECT_EQ(b.result, 1);
  EXPECT_EQ(b.log, "AwakeLater\nFixedUpdate\nUpdate\nUpdate\nStart\n");
}
