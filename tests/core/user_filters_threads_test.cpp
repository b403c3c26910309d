// user_filters_threads_test.cpp - filters added while other threads test methods against them.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "core/user_filters.h"

using namespace kel;

// Four readers keep matching one name while the main thread adds entries; the count and the
// lookups are checked once the readers have ended.
TEST(UserFilters, AddingWhileOtherThreadsMatchIsSafe) {
  std::atomic<bool> stop{false};
  std::atomic<long> matches{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t)
    readers.emplace_back([&] {
      while (!stop.load()) {
        if (MatchesFilter(kNamespaceInclude, "Game.Enemies")) matches.fetch_add(1);
      }
    });
  for (int i = 0; i < 2000; ++i) AddFilterEntry(kNamespaceInclude, ("Lib" + std::to_string(i)).c_str());
  // Added last, because no Lib entry matches the name; the loop below then holds the readers
  // running until one of them has seen this entry.
  AddFilterEntry(kNamespaceInclude, "Game.");
  while (matches.load() == 0) std::this_thread::yield();
  stop = true;
  for (auto& r : readers) r.join();
  EXPECT_EQ(FilterCount(kNamespaceInclude), 2001u);
  EXPECT_TRUE(MatchesFilter(kNamespaceInclude, "Game.Enemies"));
  EXPECT_FALSE(MatchesFilter(kNamespaceExclude, "Game.Enemies"));
}
