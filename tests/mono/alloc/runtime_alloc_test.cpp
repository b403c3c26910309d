// runtime_alloc_test.cpp - allocation tracking on Debian's Boehm runtime: a game fixture
// allocates known objects along known paths and the dumps are read back.
#include "runtime_dumps.h"

using namespace kel::test;

// The allocTree holds whole paths with totals; the object map names its nodes and classes.
TEST(RuntimeAllocation, AllocTreeAndObjectMapFollowTheCallPaths) {
  GameRun r = RunGame("", "");
  ASSERT_EQ(r.result, 1);
  ASSERT_EQ(r.alloc.size(), 1u) << "one profile without MultiThread";
  const TreeBlock& a = r.alloc[0];
  std::vector<int> bullets, labels;
  // Run was entered before profiling started, so paths begin below it; after the exception
  // the stack is back in step, so Build is again an outermost frame.
  EXPECT_EQ(CountAt(a, kBuild, &bullets), 100u);  // the worker's 30 are not recorded
  EXPECT_EQ(CountAt(a, kFill, &labels), 50u);
  ASSERT_EQ(bullets.size(), 1u);
  ASSERT_EQ(labels.size(), 1u);
  EXPECT_EQ(a.Path(bullets[0]), kBuild);
  EXPECT_EQ(a.Path(labels[0]), kFill);
  const TreeLine& b = a.lines[bullets[0]];
  const TreeLine& l = a.lines[labels[0]];
  EXPECT_EQ(b.value % 100, 0u);
  EXPECT_EQ(b.value2, b.value);
  EXPECT_EQ(b.count2, 100u);
  EXPECT_EQ(CountAt(a, "AllocGame.Logic.Thrower:Deep/AllocGame.Logic.Level:Build"), 0u);

  ASSERT_FALSE(r.objmap.empty());
  EXPECT_EQ(r.objmap[0], "#2");
  EXPECT_EQ(MapEntry(r, b.identity, "Bullet"), std::make_pair(b.value, 100u));
  EXPECT_EQ(MapEntry(r, l.identity, "Label"), std::make_pair(l.value, 50u));
}

// The per-frame gcTree cuts each path after the outermost frame the filters accept.
struct CutCase {
  const char* filters;
  const char* bulletLeaf;  // last frame of the Bullet path in frame 1
  const char* labelLeaf;
};
class RuntimeCut : public ::testing::TestWithParam<CutCase> {};

TEST_P(RuntimeCut, GcTreeCutsPathsWhereTheFiltersSay) {
  const CutCase& c = GetParam();
  GameRun r = RunGame(c.filters, "");
  ASSERT_EQ(r.result, 1);
  ASSERT_GE(r.gc.size(), 1u);
  const TreeBlock& f = r.gc[0];
  ASSERT_EQ(f.frame, 1);
  unsigned bullets = 0, labels = 0;
  for (int i = 0; i < int(f.lines.size()); ++i) {
    const std::string path = f.Path(i);
    EXPECT_LE(f.lines[i].depth, 10) << path;
    if (path.find("AllocGame.Logic.Level:Build") != std::string::npos && f.lines[i].name == c.bulletLeaf)
      bullets += f.lines[i].count;
    if (path.find("AllocGame.Engine.Pool:Fill") != std::string::npos && f.lines[i].name == c.labelLeaf)
      labels += f.lines[i].count;
  }
  EXPECT_EQ(bullets, 100u);
  EXPECT_EQ(labels, 50u);
}

// Kinds: 1 namespace include, 2 class include, 4 method exclude, 5 namespace exclude.
INSTANTIATE_TEST_SUITE_P(Filters, RuntimeCut,
                         ::testing::Values(CutCase{"", kAllocWrapper, kAllocWrapper},
                                           CutCase{"1=AllocGame.Logic", "AllocGame.Logic.Level:Build", kAllocWrapper},
                                           CutCase{"2=Pool;2=Spawn", "AllocGame.Logic.Spawner:SpawnBullets",
                                                   "AllocGame.Engine.Pool:Fill"},
                                           CutCase{"1=AllocGame;4=Bui", "AllocGame.Logic.Spawner:SpawnBullets",
                                                   "AllocGame.Engine.Pool:Fill"},
                                           CutCase{"1=AllocGame;5=AllocGame.Logic", kAllocWrapper,
                                                   "AllocGame.Engine.Pool:Fill"}));

// With MultiThread on, the worker's allocations go to the other-threads profile, whose
// outermost frames are named with the thread prefix.
TEST(RuntimeAllocation, OtherThreadsWithMultiThread) {
  GameRun r = RunGame("", "mt");
  ASSERT_EQ(r.result, 1);
  ASSERT_EQ(r.alloc.size(), 2u);
  EXPECT_EQ(CountAt(r.alloc[0], kBuild), 100u);
  EXPECT_EQ(CountAt(r.alloc[1], kBuild), 30u);
  bool prefixed = false;
  for (const std::string& l : r.rawNames) prefixed |= l.find(",[Thread] ") != std::string::npos;
  EXPECT_TRUE(prefixed);
  std::vector<const TreeBlock*> frame2;
  for (const TreeBlock& b : r.gc)
    if (b.frame == 2) frame2.push_back(&b);
  ASSERT_EQ(frame2.size(), 2u);
  EXPECT_EQ(CountAt(*frame2[1], "/AllocGame.Logic.Spawner:SpawnBullets/" + std::string(kAllocWrapper)), 30u);
}

