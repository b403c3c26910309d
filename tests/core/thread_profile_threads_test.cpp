// thread_profile_threads_test.cpp - profile lookups from several threads at once.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "core/thread_profile.h"
#include "platform/platform.h"

using namespace kel;

// Eight workers and the main thread look up profiles at the same time; the workers must all get
// one profile, distinct from the main thread's.
TEST(ThreadProfileThreads, OtherThreadsShareOneProfile) {
  mainThreadId = platform::CurrentThreadId();
  ThreadProfile* seen[8] = {};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&seen, i] { seen[i] = GetThreadProfile(platform::CurrentThreadId()); });
  ThreadProfile* main = GetThreadProfile(MainThread());
  for (auto& t : threads) t.join();
  // Read only after the joins, since each worker fills its own slot without a lock.
  for (ThreadProfile* p : seen) {
    EXPECT_EQ(p, seen[0]);
    EXPECT_NE(p, main);
  }
  EXPECT_NE(seen[0]->threadId, MainThread());
  EXPECT_EQ(GetThreadProfile(MainThread()), main);
}
