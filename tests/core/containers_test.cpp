// containers_test.cpp - the object-address table and the key set against a plain model under
// churn: inserts, replacements and removals through several growths and tombstone purges.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>

#include "core/address_table.h"
#include "core/method_set.h"

using namespace kel;

// Runs two containers beside standard ones and compares the results. The random seeds are fixed,
// so a failing run repeats with the same keys. The address table is compared by return values and
// size as it changes and by its full contents at the end, the key set by a random lookup after
// each insert.
TEST(AddressTable, MatchesAMapUnderChurn) {
  AddressTable<int> table;
  std::map<uintptr_t, int> model;
  std::mt19937_64 rng(7);
  for (int step = 0; step < 200000; ++step) {
    // Addresses from a range small enough that keys come back after removal.
    const uintptr_t key = 16 + (rng() % 20000) * 8;
    const int value = step;
    switch (rng() % 4) {
      // When the key is already present, emplace keeps the old value and returns false, and Insert
      // must do the same.
      case 0:
        EXPECT_EQ(table.Insert(key, value), model.emplace(key, value).second);
        break;
      case 1: {
        int old = -1;
        const auto it = model.find(key);
        const bool present = it != model.end();
        EXPECT_EQ(table.Replace(key, value, &old), present);
        if (present) {
          EXPECT_EQ(old, it->second);
        }
        model[key] = value;
        break;
      }
      default:
        // Needs this branch to be drawn on a multiple of 1000, so about half of the 200 such steps
        // sweep.
        if (step % 1000 == 0) {  // a sweep removing about a third
          table.RemoveIf([](uintptr_t k, int&) { return k % 3 == 0; });
          for (auto it = model.begin(); it != model.end();) it = it->first % 3 == 0 ? model.erase(it) : ++it;
        }
        EXPECT_EQ(table.Contains(key), model.count(key) == 1);
    }
    ASSERT_EQ(table.size(), model.size()) << "step " << step;
  }
  std::map<uintptr_t, int> seen;
  // A key visited twice would make emplace return false.
  table.ForEach([&](uintptr_t k, const int& v) { EXPECT_TRUE(seen.emplace(k, v).second); });
  EXPECT_EQ(seen, model);
}

TEST(AddressTable, KeysThatAreNoAddressAreRefused) {
  AddressTable<int> table;
  int old = 0;
  for (uintptr_t key : {uintptr_t(0), uintptr_t(1)}) {
    EXPECT_FALSE(table.Insert(key, 5));
    EXPECT_FALSE(table.Replace(key, 5, &old));
    EXPECT_FALSE(table.Contains(key));
  }
  EXPECT_TRUE(table.empty());
}

TEST(MethodSet, MatchesASetIncludingKeyZero) {
  MethodSet set;
  std::set<uint64_t> model;
  std::mt19937_64 rng(11);
  for (int i = 0; i < 50000; ++i) {
    // Key 0 goes in at i = 0 and again at 97, 194 and so on, so it is also tested as a duplicate.
    const uint64_t key = i % 97 == 0 ? 0 : rng() % 30000;
    set.Insert(key);
    model.insert(key);
    const uint64_t probe = rng() % 30000;
    ASSERT_EQ(set.Contains(probe), model.count(probe) == 1);
  }
  EXPECT_EQ(set.size(), model.size());
  EXPECT_TRUE(set.Contains(0));
}
