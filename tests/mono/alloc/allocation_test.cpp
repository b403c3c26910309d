// allocation_test.cpp - allocation paths, cut paths, the sweep and the object map dump on a fake runtime.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>

#include "allocation_fixture.h"
#include "core/user_filters.h"
#include "fixtures/tree_file.h"
#include "mono/method_sampling.h"
#include "mono/thread_stacks.h"
#include "plugin/exports.h"

using namespace kel;
using namespace kel::test;

namespace {

TEST_F(Allocation, EmptyStackChargesBothRoots) {
  FakeObject a{24}, b{0};
  Allocate(&a, &bullet);
  Allocate(&b, &bullet);
  for (MonoMethodCallNode* root : {&Main()->allocTree.root, &Main()->gcTree.root}) {
    EXPECT_EQ(root->value, 24u);
    EXPECT_EQ(root->count, 1u);  // a zero size counts no object
    EXPECT_EQ(root->value2, 24u);
    EXPECT_EQ(root->count2, 1u);
    EXPECT_TRUE(root->children.empty());
  }
  EXPECT_EQ(Main()->objectMap.size(), 2u);
}

// Stacks given as a user-frame flag per entry, innermost (entry 0) first; the gcTree path is
// given as entry numbers from the outermost inward.
TEST_F(Allocation, CutPathKeepsOuterFramesAndFramesFromTheCut) {
  struct Case {
    std::vector<int> userEntries;
    int n;
    std::vector<int> gcEntries;
  } cases[] = {
      {{}, 12, {11, 10, 9, 8, 5, 4, 3, 2, 1, 0}},
      {{11}, 12, {11}},
      {{0}, 12, {11, 10, 9, 8, 5, 4, 3, 2, 1, 0}},
      {{7, 3}, 12, {11, 10, 9, 8, 7}},
      {{2}, 20, {19, 18, 17, 16, 7, 6, 5, 4, 3, 2}},
      {{}, 3, {2, 1, 0}},
      {{1}, 1, {0}},
  };
  std::vector<FakeObject> objects(std::size(cases), FakeObject{16});
  for (size_t k = 0; k < std::size(cases); ++k) {
    const Case& c = cases[k];
    SCOPED_TRACE(k);
    std::vector<mono::MonoMethod*> stack;  // bottom first
    for (int b = 0; b < c.n; ++b) {
      int entry = c.n - 1 - b;
      bool user = std::find(c.userEntries.begin(), c.userEntries.end(), entry) != c.userEntries.end();
      stack.push_back(user ? game[b] : engine[b]);
      Enter(stack.back());
    }
    ResetSubtree(&Main()->gcTree.root);
    ResetSubtree(&Main()->allocTree.root);
    Allocate(&objects[k], &bullet);

    std::vector<uint32_t> expectedGc, expectedAlloc;
    for (int entry : c.gcEntries) expectedGc.push_back(IdOf(stack[c.n - 1 - entry]));
    for (mono::MonoMethod* m : stack) expectedAlloc.push_back(IdOf(m));
    EXPECT_EQ(TouchedPath(Main()->gcTree.root), expectedGc);
    EXPECT_EQ(TouchedPath(Main()->allocTree.root), expectedAlloc);
    for (int b = 0; b < c.n; ++b) Leave();
  }
}

// The same stack twice, and a stack that differs only in the innermost frame, after the
// frame end has cleared the touched flags: the cached nodes must be the same as a fresh walk.
TEST_F(Allocation, RepeatedPathsAreChargedToTheSameNodes) {
  FakeObject objects[6] = {{8}, {8}, {8}, {8}, {8}, {8}};
  Enter(engine[0]);
  Enter(game[1]);
  for (int i = 0; i < 3; ++i) {
    Enter(engine[2 + i % 2]);  // constructor-like frames come and go
    Leave();
    Enter(engine[9]);  // the allocating runtime frame
    Allocate(&objects[i], &bullet);
    Leave();
    if (i == 1) ResetSubtree(&Main()->gcTree.root);
  }
  std::vector<uint32_t> gcPath = TouchedPath(Main()->gcTree.root);
  EXPECT_EQ(gcPath, (std::vector<uint32_t>{IdOf(engine[0]), IdOf(game[1])}));
  const MonoMethodCallNode* cut = Main()->gcTree.root.children.Find(IdOf(engine[0]))->children.Find(IdOf(game[1]));
  EXPECT_EQ(cut->count, 1u);  // counted since the reset
  const MonoMethodCallNode* leaf =
      Main()->allocTree.root.children.Find(IdOf(engine[0]))->children.Find(IdOf(game[1]))->children.Find(IdOf(engine[9]));
  ASSERT_NE(leaf, nullptr);
  EXPECT_EQ(leaf->count, 3u);
  EXPECT_EQ(leaf->value2, 24u);
  EXPECT_EQ(Main()->allocTree.root.children.size(), 1u);
}

TEST_F(Allocation, VerdictsStayAsFirstDecided) {
  FakeObject a{4}, b{4};
  // Engine frames: no user frame, so the path runs to the innermost frame.
  Enter(engine[0]);
  Enter(engine[1]);
  Enter(engine[2]);
  Allocate(&a, &bullet);
  AddFilterEntry(kNamespaceInclude, "Unity");  // too late for engine[0] and engine[1]
  ResetSubtree(&Main()->gcTree.root);
  Allocate(&b, &bullet);
  EXPECT_EQ(TouchedPath(Main()->gcTree.root), (std::vector<uint32_t>{IdOf(engine[0]), IdOf(engine[1]), IdOf(engine[2])}));
  EXPECT_FALSE(mono::UserFrameVerdict(uint64_t(uintptr_t(engine[1]))));
  EXPECT_TRUE(mono::UserFrameVerdict(uint64_t(uintptr_t(engine[5]))));  // first asked now
}

TEST_F(Allocation, LeavesWithoutEntersAndOtherThreadsAreIgnored) {
  Leave();
  Leave();
  Enter(game[0]);
  FakeObject a{10}, b{10};
  Allocate(&a, &bullet);
  EXPECT_EQ(TouchedPath(Main()->allocTree.root), (std::vector<uint32_t>{IdOf(game[0])}));
  // Without the multi-thread switch another thread records nothing, not even its stack.
  std::thread([&] {
    Enter(game[1]);
    Allocate(&b, &bullet);
    EXPECT_EQ(mono::FindStack(platform::CurrentThreadId()), nullptr);
  }).join();
  EXPECT_EQ(Main()->objectMap.size(), 1u);
  ThreadProfile* profiles[2];
  EXPECT_EQ(SnapshotProfiles(profiles), 1);
}

TEST_F(Allocation, NothingIsRecordedWithoutTheStackWalker) {
  mono::g_mono.mono_stack_walk_no_il = nullptr;
  FakeObject a{10};
  Allocate(&a, &bullet);
  EXPECT_EQ(Main()->allocTree.root.value, 0u);
  EXPECT_TRUE(Main()->objectMap.empty());
}

TEST_F(Allocation, StacksDeeperThanTheLimitKeepTheirOuterFrames) {
  const uint32_t extra = 3;
  for (uint32_t i = 0; i < mono::kMaxStackDepth + extra; ++i) Enter(engine[i % 40]);
  FakeObject a{4}, b{4};
  Allocate(&a, &bullet);
  uint32_t depth = 0;
  for (const MonoMethodCallNode* n = &Main()->allocTree.root; !n->children.empty(); n = n->children.begin()->second)
    ++depth;
  EXPECT_EQ(depth, mono::kMaxStackDepth);
  // The uncounted pushes are popped first: after extra + 1 leaves one real frame is gone.
  for (uint32_t i = 0; i < extra + 1; ++i) Leave();
  EXPECT_EQ(mono::FindStack(platform::CurrentThreadId())->depth, mono::kMaxStackDepth - 1);
  Allocate(&b, &bullet);
  EXPECT_EQ(Main()->allocTree.root.value, 0u);
  EXPECT_EQ(Main()->objectMap.size(), 2u);
}

TEST_F(Allocation, SweepSubtractsDeadObjectsFromTheLiveCounters) {
  Enter(game[0]);
  FakeObject objects[3] = {{100}, {200}, {300}};
  for (FakeObject& o : objects) Allocate(&o, &bullet);
  MonoMethodCallNode* node = Main()->allocTree.root.children.Find(IdOf(game[0]));
  objects[1].alive = false;
  mono::SweepDeadObjects();
  EXPECT_EQ(node->value, 600u);
  EXPECT_EQ(node->count, 3u);
  EXPECT_EQ(node->value2, 400u);
  EXPECT_EQ(node->count2, 2u);
  EXPECT_EQ(Main()->objectMap.size(), 2u);
  // A second sweep finds nothing more; the removed entry frees the address for a new object.
  mono::SweepDeadObjects();
  EXPECT_EQ(node->value2, 400u);
  objects[1].alive = true;
  Allocate(&objects[1], &bullet);
  EXPECT_EQ(node->value2, 600u);
  EXPECT_EQ(node->count, 4u);
}

// Only the mark-end and the last world-restart events of a collection sweep, and only in
// allocation tracking mode.
TEST_F(Allocation, CollectionEventsThatSweep) {
  Enter(game[0]);
  for (int mode : {1, 2}) {
    for (int32_t event = 0; event <= 12; ++event) {
      FakeObject dead{8};
      Allocate(&dead, &bullet);
      dead.alive = false;
      profilingMode.store(mode);
      mono::GcEvent(nullptr, event, 0);
      const bool swept = mode == 2 && (event == 2 || event == 11);
      EXPECT_EQ(Main()->objectMap.empty(), swept) << "mode " << mode << " event " << event;
      profilingMode.store(kProfilingAllocations);
      mono::SweepDeadObjects();
    }
  }
}

// A new object at a recorded address means the old one died there: its record leaves the
// live counters at once, also on runtimes that cannot sweep.
TEST_F(Allocation, ReusedAddressRetiresTheOldRecord) {
  UseFakeRuntime(false);
  Enter(game[0]);
  FakeObject a{50};
  Allocate(&a, &bullet);
  Leave();
  Enter(game[1]);
  a.size = 30;
  Allocate(&a, &label);
  MonoMethodCallNode* first = Main()->allocTree.root.children.Find(IdOf(game[0]));
  MonoMethodCallNode* second = Main()->allocTree.root.children.Find(IdOf(game[1]));
  EXPECT_EQ(first->count, 1u);
  EXPECT_EQ(first->count2, 0u);
  EXPECT_EQ(first->value2, 0u);
  EXPECT_EQ(second->count2, 1u);
  EXPECT_EQ(second->value2, 30u);
  EXPECT_EQ(Main()->objectMap.size(), 1u);
}

TEST_F(Allocation, SweepDoesNothingWithoutIsAlive) {
  UseFakeRuntime(false);
  Enter(game[0]);
  FakeObject a{50};
  a.alive = false;
  Allocate(&a, &bullet);
  mono::SweepDeadObjects();
  EXPECT_EQ(Main()->objectMap.size(), 1u);
  EXPECT_EQ(Main()->allocTree.root.children.Find(IdOf(game[0]))->count2, 1u);
}

// "node,class,bytes,objects" lines whose node numbers are the call-tree dump's identities.
TEST_F(Allocation, ObjectMapDumpNamesCallTreeNodes) {
  FakeObject objects[5] = {{10}, {20}, {30}, {40}, {50}};
  Enter(game[0]);
  Allocate(&objects[0], &bullet);
  Allocate(&objects[1], &bullet);
  Allocate(&objects[2], &label);
  Enter(game[1]);
  Allocate(&objects[3], &bullet);
  Allocate(&objects[4], &bullet);
  objects[4].alive = false;
  const std::string treePath = TempPath("tree"), mapPath = TempPath("map");
  DumpObjectMap(mapPath.c_str());
  EXPECT_EQ(g_collections, 1);
  DumpCallTree(treePath.c_str());

  // Identities of the allocTree lines, by method id.
  std::map<uint32_t, uint32_t> identityOf;
  for (const TreeBlock& block : ReadTree(treePath, {}))
    for (const TreeLine& line : block.lines) identityOf[line.id] = line.identity;
  ASSERT_TRUE(identityOf.count(IdOf(game[1])));
  const uint32_t outer = identityOf[IdOf(game[0])], inner = identityOf[IdOf(game[1])];
  std::map<uint32_t, std::string> expected;  // node order is ascending node number
  expected[outer] = std::to_string(outer) + ",Bullet,30,2\r\n" + std::to_string(outer) + ",Label,30,1\r\n";
  expected[inner] = std::to_string(inner) + ",Bullet,40,1\r\n";
  std::string text = "#-1\r\n";
  for (const auto& e : expected) text += e.second;
  EXPECT_EQ(ReadFile(mapPath), text);

  // The tally is emptied after each dump, so a second dump lists the same objects again.
  DumpObjectMap(mapPath.c_str());
  EXPECT_EQ(ReadFile(mapPath), text);
  std::remove(treePath.c_str());
  std::remove(mapPath.c_str());
}

TEST_F(Allocation, ObjectMapDumpOnAnUnwritablePathStillCollects) {
  FakeObject a{10};
  Allocate(&a, &bullet);
  a.alive = false;
  DumpObjectMap("/nonexistent-kel-dir/map.txt");
  EXPECT_EQ(g_collections, 1);
  EXPECT_TRUE(Main()->objectMap.empty());
  g_started.store(false);
  DumpObjectMap(TempPath("unused").c_str());
  EXPECT_EQ(g_collections, 1);
}

}  // namespace
