// allocation_threads_test.cpp - allocation tracking with several threads on a fake runtime.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <thread>

#include "allocation_fixture.h"
#include "core/user_filters.h"
#include "fixtures/tree_file.h"
#include "plugin/exports.h"

using namespace kel;
using namespace kel::test;

namespace {

// A thread stopped by the collection may hold the object map's lock: the sweep passes the
// profile by and catches up at the next collection.
TEST_F(Allocation, SweepSkipsAProfileWhoseMapIsBusy) {
  Enter(game[0]);
  FakeObject a{50};
  Allocate(&a, &bullet);
  a.alive = false;
  std::atomic<int> phase{0};
  std::thread holder([&] {
    Main()->objmapLock.Lock();
    phase = 1;
    while (phase != 2) std::this_thread::yield();
    Main()->objmapLock.Unlock();
  });
  while (phase != 1) std::this_thread::yield();
  mono::SweepDeadObjects();  // returns at once
  phase = 2;
  holder.join();
  EXPECT_EQ(Main()->objectMap.size(), 1u);
  mono::SweepDeadObjects();
  EXPECT_EQ(Main()->objectMap.size(), 0u);
}

// With the switch on, other threads share one profile; its map and trees come out exact.
TEST_F(Allocation, OtherThreadsShareOneProfile) {
  MultiThread(true);
  constexpr int kThreads = 4, kEach = 2000;
  std::vector<std::vector<FakeObject>> objects(kThreads, std::vector<FakeObject>(kEach, FakeObject{12}));
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      Enter(game[t % 2]);
      Enter(engine[t]);
      for (FakeObject& o : objects[t]) Allocate(&o, &bullet);
      Leave();
      Leave();
    });
  // Collections run meanwhile and kill every third object of thread 0.
  for (int i = 0; i < kEach; i += 3) objects[0][i].alive = false;
  for (int i = 0; i < 50; ++i) mono::SweepDeadObjects();
  for (std::thread& t : threads) t.join();
  mono::SweepDeadObjects();
  ThreadProfile* other = GetThreadProfile(MainThread() + 1);
  ASSERT_NE(other, Main());
  const uint32_t dead = (kEach + 2) / 3;
  EXPECT_EQ(other->objectMap.size(), size_t(kThreads * kEach - dead));
  EXPECT_EQ(other->allocTree.root.children.size(), 2u);
  uint32_t count = 0, live = 0;
  for (int t = 0; t < kThreads; ++t) {
    const MonoMethodCallNode* n = other->allocTree.root.children.Find(IdOf(game[t % 2]))->children.Find(IdOf(engine[t]));
    count += n->count;
    live += n->count2;
  }
  EXPECT_EQ(count, uint32_t(kThreads * kEach));
  EXPECT_EQ(live, kThreads * kEach - dead);
  EXPECT_EQ(other->gcTree.root.count, 0u);
  EXPECT_TRUE(Main()->objectMap.empty());
}

// Addresses handed out again and collections both take objects out of the live counters
// while the frame end and the call-tree dump write them: every line written holds a count
// and a byte total of the same objects (all of one size here), and the totals come out exact.
TEST_F(Allocation, LiveCountersStayWholeWhileWrittenDuringStorms) {
  MultiThread(true);
  constexpr int kThreads = 4, kRounds = 3000, kSlots = 8;
  constexpr uint32_t kSize = 12;
  std::vector<std::vector<FakeObject>> objects(kThreads, std::vector<FakeObject>(kSlots, FakeObject{kSize}));
  for (auto& slots : objects) slots[0].alive = false;  // the sweeps retire these
  const std::string path = TempPath("storm_tree.txt");
  std::atomic<int> running{kThreads + 1};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      Enter(game[t]);
      for (int i = 0; i < kRounds; ++i) Allocate(&objects[t][i % kSlots], &bullet);
      Leave();
      --running;
    });
  threads.emplace_back([&] {
    for (int i = 0; i < 200; ++i) mono::SweepDeadObjects();
    --running;
  });
  int torn = 0, dumps = 0;
  do {
    SetFrameAtEnd(dumps);
    DumpCallTree(path.c_str());
    ++dumps;
    for (const TreeBlock& block : ReadTree(path, {}))
      for (const TreeLine& l : block.lines)
        if (l.fields == 7 && (l.value != l.count * kSize || l.value2 != l.count2 * kSize)) ++torn;
  } while (running > 0);
  for (std::thread& t : threads) t.join();
  std::remove(path.c_str());
  EXPECT_EQ(torn, 0) << "over " << dumps << " dumps";

  mono::SweepDeadObjects();
  ThreadProfile* other = GetThreadProfile(MainThread() + 1);
  for (int t = 0; t < kThreads; ++t) {
    const MonoMethodCallNode* n = other->allocTree.root.children.Find(IdOf(game[t]));
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->count, uint32_t(kRounds));
    // Each slot's last object is the only one of it still counted, unless it is dead.
    EXPECT_EQ(n->count2, uint32_t(kSlots - 1));
    EXPECT_EQ(n->value2, (kSlots - 1) * kSize);
  }
}

}  // namespace
