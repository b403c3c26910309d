// forever_test.cpp - a process-wide object is never destroyed, not even while the process exits.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>

#include "core/forever.h"

using namespace kel;

namespace {
bool g_destroyed = false;
struct Witness {
  ~Witness() { g_destroyed = true; }
  int value = 7;
};

Forever<Witness>& Object() {
  static Forever<Witness> object;  // made after the exit handler below is registered
  return object;
}

// Runs during exit, after the destructors of every static made later than its registration.
void ReadAtExit() { _exit(g_destroyed ? 1 : Object()->value); }
}  // namespace

TEST(Forever, OutlivesTheStaticDestructorsAtExit) {
  EXPECT_EXIT(
      {
        std::atexit(ReadAtExit);
        Object()->value = 7;
        std::exit(0);
      },
      testing::ExitedWithCode(7), "");
}
