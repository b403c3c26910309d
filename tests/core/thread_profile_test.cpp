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

// Spans convert to 2^-32 microsecond units exactly (to the unit), at any counter frequency;
// a span of 2^32 us or more keeps its low 32 bits of whole microseconds.
TEST(SampleClock, TicksToIntervalMatchesTheWideFormula) {
  const int64_t saved = g_sampleClock.frequency;
  const int64_t frequencies[] = {1000000000, 10000000, 3579545, 2400000000, 4700000000, 1000000, 1};
  const int64_t ticks[] = {1, 7, 999, 1000, 123456789, int64_t(1) << 40, int64_t(3) << 50};
  for (int64_t f : frequencies) {
    g_sampleClock.frequency = f;
    for (int64_t t : ticks) {
      const unsigned __int128 wide = (unsigned __int128)t * 1000000 * (uint64_t(1) << 32) / uint64_t(f);
      const uint64_t expected = uint64_t(wide);
      const uint64_t got = TicksToInterval(t);
      // The scale is cut to 64 significant bits: at most one unit short per 2^63 of span.
      EXPECT_LE(expected - got, uint64_t(wide >> 63) + 1) << t << " ticks at " << f;
    }
    EXPECT_EQ(TicksToInterval(0), 0u);
    EXPECT_EQ(TicksToInterval(-5), 0u);  // a counter that went back charges nothing
  }
  g_sampleClock.frequency = saved;
}

// The part of a microsecond a charge leaves over is kept by the node for its next charge.
TEST(SampleClock, NodesKeepTheRestOfAMicrosecond) {
  struct Case {
    Interval each;
    int times;
    uint32_t value;
  };
  const Interval half = Interval(1) << 31, us = Interval(1) << 32;
  const Case cases[] = {
      {half, 1000, 500},            // 0.5 us calls: truncated, they would add 0
      {us - 1, 1000, 999},          // just under 1 us each
      {us + half, 3, 4},            // 1.5 us three times
      {3 * us + 1, 1, 3},
  };
  for (const Case& c : cases) {
    MonoMethodCallNode n;
    for (int i = 0; i < c.times; ++i) n.AddTime(c.each);
    EXPECT_EQ(n.value, c.value) << c.each << " x " << c.times;
    MonoMethodCallNode lua;
    for (int i = 0; i < c.times; ++i) lua.AddTime2(c.each);
    EXPECT_EQ(lua.value2, c.value) << c.each << " x " << c.times;
    EXPECT_EQ(lua.value, 0u);
  }
}
