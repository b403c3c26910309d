// method_filter_test.cpp - MethodEnter/MethodLeave: the CPU profile modes and their filters.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <thread>

#include "core/thread_profile.h"
#include "engine/engine_samples.h"
#include "mono/calibration.h"
#include "mono/method_sampling.h"
#include "mono/wrapper_ids.h"
#include "output/tree_writer.h"
#include "platform/platform.h"

using namespace kel;
using namespace kel::mono;

namespace {
// Only the addresses matter: each element stands for a method handle, and its content is not used
// as a Mono method. Indexes must stay below 16.
char g_methods[16];
MonoMethod* M(int i) { return reinterpret_cast<MonoMethod*>(&g_methods[i]); }
// Tree nodes are looked up by the low 32 bits of the handle, while the ignored and hot sets use
// all 64.
uint32_t Id(int i) { return uint32_t(reinterpret_cast<uintptr_t>(M(i))); }

std::map<MonoMethod*, std::string> g_names;
// operator[] adds an empty name for a method without one, so the result is never null. Map entries
// do not move on later inserts, so the pointer stays valid until that name is reassigned.
char* FullName(MonoMethod* method, int32_t) { return const_cast<char*>(g_names[method].c_str()); }

// Calls MethodEnter and MethodLeave directly, without starting a runtime. SetUp puts the globals
// in the state of a started enter/leave profiler whose main thread is the test's; the CPU mode is
// left for each test to choose.
class MethodFilter : public ::testing::Test {
 protected:
  void SetUp() override {
    mainThreadId = platform::CurrentThreadId();
    profilingMode = kProfilingMethods;
    enterLeaveMode = true;
    methodEventsWanted = true;
    g_mono.mono_method_full_name = FullName;
  }
  void Enter(int i) { MethodEnter(nullptr, M(i)); }
  void Leave(int i) { MethodLeave(nullptr, M(i)); }
  ThreadProfile* Main() { return GetThreadProfile(MainThread()); }
  MonoMethodCallNode* Root() { return &Main()->cpuTree.root; }
  // Passes null through, so a nested lookup with a missing level gives null for an assertion to
  // report instead of a crash.
  static MonoMethodCallNode* Child(MonoMethodCallNode* node, int i) { return node ? node->children.Find(Id(i)) : nullptr; }
};
}  // namespace

// Calls 4 and 5 get no node but still count towards callDepth. Their leaves must therefore lower
// the depth without moving the cursor, or the third node would be closed two calls early.
TEST_F(MethodFilter, Mode0KeepsThreeLevelsAndClosesThemInOrder) {
  cpuProfileMode = kCpuShallow;
  for (int i = 1; i <= 5; ++i) Enter(i);
  MonoMethodCallNode* third = Child(Child(Child(Root(), 1), 2), 3);
  ASSERT_NE(third, nullptr);
  EXPECT_TRUE(third->children.empty());
  EXPECT_EQ(Main()->cursor, third);
  Leave(5);
  Leave(4);
  EXPECT_EQ(Main()->cursor, third);
  Leave(3);
  EXPECT_EQ(Main()->cursor, Child(Child(Root(), 1), 2));
  Leave(2);
  Leave(1);
  EXPECT_EQ(Main()->cursor, nullptr);
  EXPECT_EQ(callDepth, 0u);
  // A leave with nothing entered since the frame end is dropped.
  Leave(1);
  // callDepth is unsigned, so lowering it from 0 would wrap to a huge depth.
  EXPECT_EQ(callDepth, 0u);
}

TEST_F(MethodFilter, Mode1DropsAHotMethodAndItsCalleesUntilTheDepthIsLeft) {
  cpuProfileMode = kCpuSkipHot;
  for (int n = 0; n < 1000; ++n) {
    Enter(1);
    Enter(2);
    Leave(2);
    Leave(1);
  }
  // The thousandth entry is still recorded and makes the method hot; the drop begins with entry
  // 1001, so the counts below stay at 1000.
  ASSERT_EQ(hotMethods->count(uint64_t(reinterpret_cast<uintptr_t>(M(1)))), 1u);
  Enter(1);
  Enter(2);
  Enter(3);
  EXPECT_EQ(Child(Root(), 1)->count, 1000u);
  EXPECT_EQ(Child(Child(Root(), 1), 2)->count, 1000u);
  // Method 3 was never entered before and so is not hot itself; it is missing only because it runs
  // below a hot call.
  EXPECT_EQ(Child(Child(Child(Root(), 1), 2), 3), nullptr);
  EXPECT_EQ(hotDepth, 1u);
  Leave(3);
  Leave(2);
  Leave(1);
  EXPECT_EQ(Main()->cursor, nullptr);
  // The next method not hot at the same depth is recorded and clears hotDepth.
  Enter(4);
  EXPECT_EQ(hotDepth, 0u);
  EXPECT_NE(Child(Root(), 4), nullptr);
  Leave(4);
}

TEST_F(MethodFilter, IgnoredMethodsAndWrittenWrappersAreSkippedInEveryMode) {
  ignoredMethods->Insert(uint64_t(reinterpret_cast<uintptr_t>(M(9))));
  g_names[M(8)] = "(wrapper managed-to-native) Game:Native ()";
  g_names[M(1)] = "Game:Frame ()";
  skipWrappers = true;
  // The wrapper is recorded until its node has been written once.
  cpuProfileMode = kCpuEverything;
  Enter(8);
  Leave(8);
  ASSERT_NE(Child(Root(), 8), nullptr);
  std::FILE* file = std::tmpfile();
  // Writing is what registers wrapper ids, taken from methods whose name marks them as wrappers.
  // Only that effect is wanted, so the output goes to a temporary file.
  WriteNode(&Main()->cpuTree, Root(), file, 0, true);
  std::fclose(file);
  ASSERT_TRUE(IsWrapperId(Id(8)));
  EXPECT_FALSE(IsWrapperId(Id(1)));
  // Mode 3 is left out because it records no methods at all.
  for (int mode : {0, 1, 2, 4}) {
    SCOPED_TRACE(mode);
    cpuProfileMode = mode;
    ResetSubtree(Root());
    Enter(1);
    Enter(9);
    Enter(8);
    MonoMethodCallNode* frame = Child(Root(), 1);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(Child(frame, 9), nullptr);
    EXPECT_EQ(Child(frame, 8), nullptr);
    EXPECT_EQ(Main()->cursor, frame);
    // A skipped method's leave must be skipped as well; otherwise this one would close the frame's
    // node and the next would go wrong too.
    Leave(8);
    Leave(9);
    EXPECT_EQ(Main()->cursor, frame);
    Leave(1);
    EXPECT_EQ(Main()->cursor, nullptr);
    EXPECT_EQ(callDepth, 0u);
  }
}

TEST_F(MethodFilter, Mode2TracksNoDepthAndOtherModesSkipNothing) {
  cpuProfileMode = kCpuEverything;
  for (int i = 1; i <= 6; ++i) Enter(i);
  EXPECT_EQ(callDepth, 0u);
  for (int i = 6; i >= 1; --i) Leave(i);
  EXPECT_EQ(Main()->cursor, nullptr);
  cpuProfileMode = 4;
  ResetSubtree(Root());
  for (int i = 1; i <= 6; ++i) Enter(i);
  // Mode 4 counts depth but has no three-level limit: the sixth call still gets its own node.
  EXPECT_EQ(callDepth, 6u);
  EXPECT_EQ(Main()->cursor->id, Id(6));
  for (int i = 6; i >= 1; --i) Leave(i);
  EXPECT_EQ(callDepth, 0u);
}

TEST_F(MethodFilter, NestingBeyondTheSkipTableStaysBalanced) {
  cpuProfileMode = kCpuShallow;
  // Goes ten levels past the skip table, where there is no slot left to remember whether a call
  // was recorded.
  const int deep = int(kDepthSkipSize) + 10;
  for (int n = 0; n < deep; ++n) Enter(1 + n % 2);
  EXPECT_EQ(callDepth, uint32_t(deep));
  // Every leave names method 1 although half the enters were method 2: calls are closed by depth,
  // not by matching the method.
  for (int n = 0; n < deep; ++n) Leave(1);
  EXPECT_EQ(callDepth, 0u);
  EXPECT_EQ(Main()->cursor, nullptr);
}

TEST_F(MethodFilter, MethodInvokeModeRecordsEveryBeginAndEnd) {
  enterLeaveMode = false;
  cpuProfileMode = kCpuShallow;
  ignoredMethods->Insert(uint64_t(reinterpret_cast<uintptr_t>(M(9))));
  for (int i : {1, 2, 3, 4, 9}) Enter(i);
  EXPECT_EQ(Main()->cursor->id, Id(9));
  // Stays 0 with five calls open, because invoke mode keeps no depth; method 9 is recorded
  // although it is in the ignored set.
  EXPECT_EQ(callDepth, 0u);
  for (int i : {9, 4, 3, 2, 1}) Leave(i);
  EXPECT_EQ(Main()->cursor, nullptr);
}

TEST_F(MethodFilter, EventsOffOrFromOtherThreadsAreDropped) {
  cpuProfileMode = kCpuEverything;
  std::thread other([this] { Enter(1); });
  // Joined before the tree is read, so the other thread's event has been fully handled by then.
  other.join();
  EXPECT_TRUE(Root()->children.empty());
  cpuProfileMode = kCpuMethodsOff;
  Enter(1);
  EXPECT_TRUE(Root()->children.empty());
  // Turned back on so that methodEventsWanted alone can explain the next drop.
  cpuProfileMode = kCpuEverything;
  methodEventsWanted = false;
  Enter(1);
  EXPECT_TRUE(Root()->children.empty());
}

// Each method's last node is tried first on its next entry: the node must still be the one a
// search would find, whether the caller stays, alternates or recurses into the method itself.
TEST_F(MethodFilter, MethodsEnteredUnderChangingCallersFindTheirOwnNodes) {
  cpuProfileMode = kCpuEverything;
  for (int round = 0; round < 3; ++round) {
    // Covers a changed caller (1 to 2, 2 to 1), where the last node is the wrong one, and a
    // repeated caller (2 to 2), where it may be reused.
    for (int caller : {1, 2, 2, 1}) {
      Enter(caller);
      Enter(3);
      Enter(3);  // 3 under itself
      Leave(3);
      Leave(3);
      Leave(caller);
    }
  }
  for (int caller : {1, 2}) {
    MonoMethodCallNode* outer = Child(Child(Root(), caller), 3);
    ASSERT_NE(outer, nullptr);
    // Each caller appears twice a round for three rounds, so 2 * 3 = 6 entries for the outer node
    // and 6 for the nested one.
    EXPECT_EQ(outer->count, 6u);
    ASSERT_NE(Child(outer, 3), nullptr);
    EXPECT_EQ(Child(outer, 3)->count, 6u);
    EXPECT_TRUE(Child(outer, 3)->children.empty());
  }
  EXPECT_EQ(Child(Root(), 3), nullptr);
  EXPECT_EQ(Main()->cursor, nullptr);
}

// A call made again from the same caller reuses what its first call learned (its node and its
// verdict); a filter that grew since, or a handle sharing only the id, must still be skipped.
TEST_F(MethodFilter, AFilterThatGrewAfterACallStillSkipsItsNextEventsUnderTheSameCaller) {
  // Adding 2^32 leaves the low 32 bits alone: same id as method 13, different handle. This needs a
  // 64-bit uintptr_t.
  MonoMethod* const sharingId =
      reinterpret_cast<MonoMethod*>(reinterpret_cast<uintptr_t>(M(13)) + (uintptr_t(1) << 32));
  // before sets the state for the first calls, and change alters the filters while the method is
  // still open.
  struct Case {
    const char* what;
    int method;
    MonoMethod* probe;  // the handle whose events follow the change
    void (*before)();
    void (*change)();
  };
  // Each case has its own method because entries added to the filters stay there for the cases
  // that follow.
  const Case cases[] = {
      {"calibration met it", 10, M(10), [] { skipWrappers = true; },
       [] { ignoredMethods->Insert(uint64_t(reinterpret_cast<uintptr_t>(M(10)))); }},
      {"its wrapper node was written", 11, M(11), [] { skipWrappers = true; }, [] { AddWrapperId(Id(11)); }},
      {"wrapper skipping turned on", 12, M(12),
       [] {
         skipWrappers = false;
         AddWrapperId(Id(12));
       },
       [] { skipWrappers = true; }},
      {"another handle with its id is ignored", 13, sharingId, [] {}, [] {}},
  };
  // Done before the loop, so in the last case no filter changes between the calls; only the full
  // handle tells the probe from method 13.
  ignoredMethods->Insert(uint64_t(reinterpret_cast<uintptr_t>(sharingId)));
  cpuProfileMode = kCpuEverything;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ResetSubtree(Root());
    c.before();
    Enter(1);
    Enter(c.method);
    Leave(c.method);
    // The second entry from the same caller is the one that can reuse what the first learned; it
    // brings the count to 2.
    Enter(c.method);
    MonoMethodCallNode* frame = Child(Root(), 1);
    MonoMethodCallNode* node = Child(frame, c.method);
    ASSERT_NE(node, nullptr);
    ASSERT_EQ(Main()->cursor, node);
    c.change();
    MethodLeave(nullptr, c.probe);  // dropped: the cursor stays
    EXPECT_EQ(Main()->cursor, node);
    Leave(1);  // closes whatever is current
    EXPECT_EQ(Main()->cursor, frame);
    // Same caller and same id as the recorded call, yet it must be dropped: the cursor stays on
    // the frame and the count stays at 2.
    MethodEnter(nullptr, c.probe);
    EXPECT_EQ(Main()->cursor, frame);
    EXPECT_EQ(node->count, 2u);
    Leave(1);
    EXPECT_EQ(Main()->cursor, nullptr);
  }
  skipWrappers = true;
}
