// platform_lock_test.cpp - NamedLock: recursion and exclusion across threads.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/platform.h"

using namespace kel::platform;

// NamedLock is tried first for ownership, using short-lived threads joined before their result is
// read, then under contention. Each successful entry needs its own Unlock.
TEST(NamedLock, IsRecursiveAndExcludesOtherThreads) {
  NamedLock lock("test");
  EXPECT_STREQ(lock.label(), "test");
  lock.Lock();
  EXPECT_TRUE(lock.TryLock());  // the owner may enter again
  bool otherGotIt = true;
  std::thread([&] { otherGotIt = lock.TryLock(); }).join();
  EXPECT_FALSE(otherGotIt);
  lock.Unlock();
  lock.Unlock();
  std::thread([&] {
    otherGotIt = lock.TryLock();
    if (otherGotIt) lock.Unlock();
  }).join();
  EXPECT_TRUE(otherGotIt);
}

// The counter is a plain long, so overlapping increments could be lost and leave the total below
// 80000.
TEST(NamedLock, GuardsACounterAcrossThreads) {
  NamedLock lock("counter");
  long counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        LockGuard guard(lock);
        ++counter;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, 4 * 20000);
}
