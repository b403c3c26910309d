// thread_profile_test.cpp - the cursor steps, the sample clock and tick conversion.
#include <gtest/gtest.h>

#include "core/name_registry.h"
#include "core/sample_clock.h"
#include "core/thread_profile.h"
#include "platform/platform.h"

using namespace kel;

namespace {
ThreadProfile* StartMain() {
  mainThreadId = platform::CurrentThreadId();
  return GetThreadProfile(MainThread());
}
}  // namespace

TEST(ThreadProfile, CreatedWithTheTreeKinds) {
  ThreadProfile* p = StartMain();
  EXPECT_EQ(p, MainProfile());
  EXPECT_EQ(p->threadId, MainThread());
  EXPECT_EQ(p->gcTree.kind, kGcTree);
  EXPECT_EQ(p->allocTree.kind, kAllocTree);
  EXPECT_TRUE(p->allocTree.longFormat);
  EXPECT_EQ(p->cpuTree.kind, kCpuTree);
  EXPECT_FALSE(p->cpuTree.longFormat);
  EXPECT_EQ(p->cursor, nullptr);
  ThreadProfile* other = GetThreadProfile(MainThread() + 1);
  EXPECT_NE(other, p);
  EXPECT_EQ(GetThreadProfile(MainThread() + 2), other);
  ThreadProfile* all[2];
  ASSERT_EQ(SnapshotProfiles(all), 2);
  EXPECT_EQ(all[0], p);
  EXPECT_EQ(all[1], other);
}

TEST(ThreadProfile, EnterAndPopMoveTheCursor) {
  ThreadProfile* p = StartMain();
  PopToParent(p);  // nothing entered: nothing changes
  EXPECT_EQ(p->cursor, nullptr);

  EnterChild(p, 0xA1, false);
  MonoMethodCallNode* a = p->cursor;
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->parent, &p->cpuTree.root);
  EXPECT_EQ(a->count, 1u);
  EXPECT_EQ(p->cpuTree.root.value, 0u);  // time without a cursor is dropped
  EnterChild(p, Intern("B"), true);
  MonoMethodCallNode* b = p->cursor;
  EXPECT_EQ(b->parent, a);
  EXPECT_TRUE(b->named);
  PopToParent(p);
  EXPECT_EQ(p->cursor, a);
  PopToParent(p);
  EXPECT_EQ(p->cursor, nullptr);
  EnterChild(p, 0xA1, false);
  EXPECT_EQ(p->cursor, a);
  EXPECT_EQ(a->count, 2u);
}

TEST(ThreadProfile, ElapsedAbove32BitsAddsLowBits) {
  ThreadProfile* p = StartMain();
  EnterChild(p, 0xA1, false);
  p->cursor->value = 0;
  // Pretend the last event was 2^32 + 7 microseconds ago.
  // Computed wide and rounded up, so any counter frequency converts back to at least that.
  g_sampleClock.last -= int64_t((__int128(1) << 32 | 8) * g_sampleClock.frequency / 1000000);
  ChargeElapsed(p);
  EXPECT_GE(p->cursor->value, 7u);
  EXPECT_LT(p->cursor->value, 7u + 1000000u);
}

TEST(SampleClock, TicksToMicrosTruncatesLikeTheWideFormula) {
  const int64_t frequencies[] = {1000000000, 10000000, 3579545, 2400000000, 1};
  const int64_t ticks[] = {0, 1, 999, 1000, 123456789, -1, -1001, -987654321, int64_t(1) << 40};
  for (int64_t f : frequencies)
    for (int64_t t : ticks) {
      __int128 wide = __int128(t) * 1000000 / f;
      EXPECT_EQ(TicksToMicros(t, f), int64_t(wide)) << t << " ticks at " << f;
    }
  // Spans whose plain product would overflow still convert.
  EXPECT_EQ(TicksToMicros(int64_t(1) << 62, 1000000000), (int64_t(1) << 62) / 1000);
  EXPECT_EQ(TicksToMicros(5, 0), 0);
}
