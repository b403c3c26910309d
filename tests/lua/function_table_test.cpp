// function_table_test.cpp - the table of live Lua functions against a reference map, under
// the churn a collector makes: addresses added, removed and reused in clusters.
#include <gtest/gtest.h>

#include <random>
#include <unordered_map>

#include "lua/function_table.h"

namespace kel::lua {
namespace {

TEST(FunctionTable, MatchesAReferenceMapThroughGrowthRemovalAndReuse) {
  // Addresses 16 bytes apart in a small range collide often and wrap the probe runs.
  for (uintptr_t spread : {uintptr_t(16), uintptr_t(48), uintptr_t(4096)}) {
    FunctionTable<uint64_t> table;
    std::unordered_map<uintptr_t, uint64_t> reference;
    std::mt19937 random(7);
    for (int step = 0; step < 200000; ++step) {
      uintptr_t address = 0x10000 + spread * (random() % 3000);
      if (random() % 3 == 0) {
        table.Remove(address);
        reference.erase(address);
      } else if (!table.Find(address)) {
        table.Add(address, address * 3);
        reference[address] = address * 3;
      }
      if (step % 1000 == 0) {
        ASSERT_EQ(table.size(), reference.size()) << "spread " << spread << " step " << step;
        for (const auto& [a, v] : reference) {
          const uint64_t* found = table.Find(a);
          ASSERT_TRUE(found && *found == v) << "spread " << spread << " lost " << a;
        }
      }
    }
    table.Clear();
    EXPECT_EQ(table.size(), 0u);
    EXPECT_EQ(table.Find(0x10000 + spread), nullptr);
  }
}

}  // namespace
}  // namespace kel::lua
