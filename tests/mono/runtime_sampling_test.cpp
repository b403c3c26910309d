// runtime_sampling_test.cpp - method sampling on Debian's real Mono runtime: a game fixture
// drives the built library through DllImport, and the CPU tree file is read back.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <set>
#include <string>

#include "fixtures/scratch.h"
#include "fixtures/tree_file.h"
#include "mono_host.h"

using namespace kel::test;

// Under AddressSanitizer: the embedded runtime is never shut down (a game's player does not
// either), so what it allocated is still held at exit, which is no leak of kel's.
extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options() {
  return "detect_leaks=0";
}

namespace {
const std::string kFixtures = KEL_MONO_FIXTURE_DIR;
constexpr int kFrames = 3;

struct Profile {
  int result = -2;
  std::map<unsigned, std::string> names;
  std::vector<TreeBlock> frames;
  std::string cpuText;
};

// Starts the runtime with call instrumentation, opens the game's assemblies and runs the
// game fixture's frames in CPU profile mode `mode`.
Profile RunGame(int mode) {
  Profile profile;
  const std::string dir = TempDir();
  MonoHost host;
  MonoHostOptions options;
  options.dllMap = {{"kel", KEL_LIBRARY_PATH}};
  EXPECT_TRUE(host.Start(options)) << host.error();
  for (const char* assembly : {"KELWrapper_Windows.dll", "KelCallBack.dll"})
    EXPECT_TRUE(host.OpenAssembly(kFixtures + "/" + assembly)) << host.error();
  EXPECT_TRUE(host.Invoke(kFixtures + "/Game.dll", "", "Game", "Run",
                          {kSgenRuntime, dir, std::to_string(mode), std::to_string(kFrames)}, &profile.result))
      << host.error();
  profile.names = ReadNameMap(dir + "/names.txt");
  profile.cpuText = ReadFile(dir + "/cpu.txt");
  profile.frames = ReadTree(dir + "/cpu.txt", profile.names);
  return profile;
}

bool IsMethod(const TreeLine& line) { return line.name.find(':') != std::string::npos; }

// The shape every mode shares: enter/leave mode, frames 1..kFrames and nothing after MonoStop.
void ExpectWholeRun(const Profile& p) {
  EXPECT_EQ(p.result, 1) << "MonoEnterLeave";
  ASSERT_EQ(p.frames.size(), size_t(kFrames));
  for (int i = 0; i < kFrames; ++i) EXPECT_EQ(p.frames[i].frame, i + 1);
}
}  // namespace

TEST(RuntimeSampling, Mode2RecordsEveryMethodWithSamplesAndCollectionsNested) {
  Profile p = RunGame(2);
  ExpectWholeRun(p);
  if (HasFatalFailure()) return;
  for (const TreeBlock& f : p.frames) {
    SCOPED_TRACE("frame " + std::to_string(f.frame));
    // The deep chain, all levels, named by the runtime.
    const TreeLine* nest5 = f.Find("Game:Nest5");
    ASSERT_NE(nest5, nullptr);
    EXPECT_EQ(f.Parent(*nest5)->name, "Game:Nest4");
    EXPECT_TRUE(f.HasAncestor(*nest5, "Game:Frame"));
    // Recursion: six nested nodes of the same method.
    int recursion = 0;
    for (const TreeLine& line : f.lines)
      if (line.name == "Game:Recurse") ++recursion;
    EXPECT_EQ(recursion, 6);
    // Hot methods are not dropped in this mode.
    const TreeLine* hot = f.Find("Game:Hot");
    ASSERT_NE(hot, nullptr);
    EXPECT_EQ(hot->count, 1500u);
    // Samples pushed through the wrapper nest among the methods; the wrapper's own methods
    // stay out of the tree.
    const TreeLine* outer = f.Find("Outer");
    ASSERT_NE(outer, nullptr);
    EXPECT_EQ(f.Parent(*outer)->name, "Game:WithSamples");
    const TreeLine* inner = f.Find("InnerSample");
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(f.Parent(*inner)->name, "Game:Inner");
    EXPECT_EQ(f.Parent(*f.Parent(*inner))->name, "Outer");
    for (const TreeLine& line : f.lines) EXPECT_EQ(line.name.find("KELEngine:"), std::string::npos) << line.name;
    // A real collection shows up as a sample inside the method that forced it.
    const TreeLine* gc = f.Find("GC.Collect");
    ASSERT_NE(gc, nullptr);
    EXPECT_TRUE(f.HasAncestor(*gc, "Game:Collect"));
    // A method left by an exception still closes: what follows is not nested inside it.
    const TreeLine* after = f.Find("Game:AfterThrow");
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(f.Parent(*after)->name, "Game:Throws");
  }
}

TEST(RuntimeSampling, Mode2WritesWrapperMethodsOnceThenSkipsThem) {
  Profile p = RunGame(2);
  ExpectWholeRun(p);
  if (HasFatalFailure()) return;
  std::map<unsigned, int> framesOfWrapper;
  for (const TreeBlock& f : p.frames) {
    std::set<unsigned> seen;
    for (const TreeLine& line : f.lines)
      if (line.name.rfind("(wrapper", 0) == 0) seen.insert(line.id);
    for (unsigned id : seen) ++framesOfWrapper[id];
  }
  EXPECT_FALSE(framesOfWrapper.empty());
  for (const auto& entry : framesOfWrapper) EXPECT_EQ(entry.second, 1) << p.names[entry.first];
}

TEST(RuntimeSampling, Mode0KeepsThreeCallLevels) {
  Profile p = RunGame(0);
  ExpectWholeRun(p);
  if (HasFatalFailure()) return;
  for (const TreeBlock& f : p.frames) {
    SCOPED_TRACE("frame " + std::to_string(f.frame));
    // Samples add tree levels but no call levels: count the methods on the path.
    for (const TreeLine& line : f.lines) {
      int calls = 0;
      for (const TreeLine* p = &line; p; p = f.Parent(*p)) calls += IsMethod(*p) ? 1 : 0;
      EXPECT_LE(calls, 3) << line.name;
    }
    // Nest2 at the third level takes the time of all it calls, which is not recorded.
    const TreeLine* nest2 = f.Find("Game:Nest2");
    ASSERT_NE(nest2, nullptr);
    EXPECT_EQ(nest2->depth, 3);
    EXPECT_GE(nest2->value, 200u);
    EXPECT_EQ(f.Find("Game:Nest3"), nullptr);
    EXPECT_EQ(f.Find("Game:HotChild"), nullptr);
  }
}

TEST(RuntimeSampling, Mode1DropsHotMethodsAfterAThousandEntries) {
  Profile p = RunGame(1);
  ExpectWholeRun(p);
  if (HasFatalFailure()) return;
  const TreeBlock& first = p.frames[0];
  const TreeLine* hot = first.Find("Game:Hot");
  ASSERT_NE(hot, nullptr);
  EXPECT_EQ(hot->count, 1000u);
  ASSERT_NE(first.Find("Game:HotChild"), nullptr);
  EXPECT_EQ(first.Find("Game:HotChild")->count, 1000u);
  for (size_t i = 1; i < p.frames.size(); ++i) {
    const TreeBlock& f = p.frames[i];
    SCOPED_TRACE("frame " + std::to_string(f.frame));
    EXPECT_EQ(f.Find("Game:Hot"), nullptr);
    EXPECT_EQ(f.Find("Game:HotChild"), nullptr);
    EXPECT_NE(f.Find("Game:HotLoop"), nullptr);
    // The next method at the hot method's depth is recorded again, as is everything deep.
    EXPECT_NE(f.Find("Game:AfterHot"), nullptr);
    EXPECT_NE(f.Find("Game:Nest5"), nullptr);
  }
}

TEST(RuntimeSampling, Mode3SwitchesMethodEventsOff) {
  Profile p = RunGame(3);
  ExpectWholeRun(p);
  if (HasFatalFailure()) return;
  for (const TreeBlock& f : p.frames) {
    EXPECT_NE(f.Find("Outer"), nullptr);
    for (const TreeLine& line : f.lines) EXPECT_FALSE(IsMethod(line)) << line.name;
  }
}
