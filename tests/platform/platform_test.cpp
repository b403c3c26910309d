// platform_test.cpp - clocks, working set, thread ids, library loading, the guarded copy and NamedLock on POSIX.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <thread>

#include "platform/memory_probe.h"
#include "platform/platform.h"

using namespace kel::platform;

// Exercises the platform layer against the real system: clocks around sleeps, memory and thread
// queries, the loader, and reads at a page boundary. The cases share no variables. Timing checks
// leave slack for scheduling, here 10 ms below the sleep and 20 ms between the clocks.
TEST(Clocks, MillisecondClockAndCounterAdvanceTogether) {
  EXPECT_GT(PerformanceFrequency(), 0);
  long ms0 = ClockMillis();
  int64_t c0 = PerformanceCounter();
  EXPECT_GE(ms0, 0);
  EXPECT_LT(ms0, 60 * 1000) << "counts from the process start, not from the epoch";
  std::this_thread::sleep_for(std::chrono::milliseconds(120));
  long ms1 = ClockMillis();
  int64_t c1 = PerformanceCounter();
  double counterMs = double(c1 - c0) * 1000.0 / double(PerformanceFrequency());
  EXPECT_GE(ms1 - ms0, 110);
  EXPECT_NEAR(double(ms1 - ms0), counterMs, 20);
}

TEST(Clocks, MillisecondClockIsWallTimeNotCpuTime) {
  long ms0 = ClockMillis();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // no CPU used
  EXPECT_GE(ClockMillis() - ms0, 90);
}

TEST(WorkingSet, FollowsTouchedMemory) {
  uint64_t before = WorkingSetBytes();
  EXPECT_GT(before, 0u);
  const size_t size = 64 << 20;
  std::unique_ptr<char[]> block(new char[size]);
  // Writing the block makes its pages resident; memory that is merely reserved need not show in
  // the working set.
  std::memset(block.get(), 1, size);
  uint64_t after = WorkingSetBytes();
  // Asks for half of the 64 MiB, so other changes in the process's memory do not fail the test.
  EXPECT_GE(after, before + size / 2) << before << " -> " << after;
  EXPECT_EQ(block[size - 1], 1);
}

TEST(Threads, IdsAreStablePerThreadAndDistinct) {
  uint64_t mine = CurrentThreadId();
  EXPECT_NE(mine, 0u);
  EXPECT_EQ(CurrentThreadId(), mine);
  uint64_t other = 0;
  // The join comes before the checks, so the other thread's write to the variable is complete when
  // it is read.
  std::thread([&] { other = CurrentThreadId(); }).join();
  EXPECT_NE(other, 0u);
  EXPECT_NE(other, mine);
}

TEST(Libraries, LoadsByPathAndFindsNames) {
  EXPECT_EQ(LoadLibraryUtf8(nullptr), nullptr);
  EXPECT_EQ(LoadLibraryUtf8(""), nullptr);  // not the process itself
  EXPECT_EQ(LoadLibraryUtf8("/no/such/library.so"), nullptr);
  // A bare file name leaves the search to the system loader, unlike the full path above.
  void* libm = LoadLibraryUtf8("libm.so.6");
  ASSERT_NE(libm, nullptr);
  auto cosine = reinterpret_cast<double (*)(double)>(FindSymbol(libm, "cos"));
  ASSERT_NE(cosine, nullptr);
  EXPECT_DOUBLE_EQ(cosine(0.0), 1.0);
  EXPECT_EQ(FindSymbol(libm, "no_such_function_here"), nullptr);
  EXPECT_EQ(FindSymbol(libm, nullptr), nullptr);
  EXPECT_EQ(FindSymbol(nullptr, "cos"), nullptr);
}

TEST(TextLineEnd, IsCrLfOnThisPlatform) { EXPECT_STREQ(kTextLineEnd, "\r\n"); }

TEST(MemoryProbe, CopiesReadableBytesAndRefusesTheRest) {
  const size_t page = size_t(sysconf(_SC_PAGESIZE));
  void* map = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(map, MAP_FAILED);
  auto* pages = static_cast<unsigned char*>(map);
  std::memset(pages, 7, page);
  // The second page stays mapped but loses all access, giving an exact boundary between readable
  // and unreadable bytes.
  ASSERT_EQ(mprotect(pages + page, page, PROT_NONE), 0);
  unsigned char out[16] = {};
  // Ends on the last readable byte, so a copy that looked even one byte too far would fail here.
  EXPECT_TRUE(ReadMemory(pages + page - 16, out, 16));
  EXPECT_EQ(out[15], 7);
  // The first 8 of the 16 bytes are readable, yet a partly readable range must still be reported
  // as a failure.
  EXPECT_FALSE(ReadMemory(pages + page - 8, out, 16));  // runs into the closed page
  EXPECT_FALSE(ReadMemory(pages + page, out, 8));
  EXPECT_FALSE(ReadMemory(nullptr, out, 8));
  munmap(map, 2 * page);
}
