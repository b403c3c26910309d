// runtime_storm_test.cpp - an allocation storm of eight threads on Debian's Boehm runtime.
#include "runtime_dumps.h"

using namespace kel::test;

// Eight threads allocate 5000 objects each at once: both trees and the object map are exact.
TEST(RuntimeAllocationStorm, EightThreadsGiveExactTotals) {
#ifdef __SANITIZE_THREAD__
  // The thread sanitizer holds back the collector's stop signal from a thread that waits for
  // a lock, so a collection that stops the lock's holder never completes: no collections here.
  setenv("GC_DONT_GC", "1", 1);
#endif
  GameRun r = RunGame("", "mt storm");
  ASSERT_EQ(r.result, 1);
  ASSERT_EQ(r.alloc.size(), 2u);
  const std::string storm = "/AllocGame.Logic.Storm:Run/" + std::string(kAllocWrapper);
  std::vector<int> nodes;
  EXPECT_EQ(CountAt(r.alloc[1], storm, &nodes), 40000u);
  unsigned bytes = 0, objects = 0, value = 0;
  for (int i : nodes) {
    auto e = MapEntry(r, r.alloc[1].lines[i].identity, "StormItem");
    bytes += e.first;
    objects += e.second;
    value += r.alloc[1].lines[i].value;
  }
  EXPECT_EQ(objects, 40000u);
  EXPECT_EQ(bytes, value);
  unsigned perFrame = 0;
  for (const TreeBlock& b : r.gc)
    if (b.frame == 3) perFrame += CountAt(b, storm);
  EXPECT_EQ(perFrame, 40000u);
}
