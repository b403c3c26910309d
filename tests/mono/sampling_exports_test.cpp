// sampling_exports_test.cpp - GcEvent, MonoEnterLeave, MonoStop, AddFilter and the start's failures.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <thread>

#include "core/name_registry.h"
#include "core/thread_profile.h"
#include "core/user_filters.h"
#include "mono/method_sampling.h"
#include "output/channels.h"
#include "platform/platform.h"
#include "plugin/exports.h"

using namespace kel;
using namespace kel::mono;

// Calls the exported profiler entry points directly and checks the globals, output channels and
// main-thread profile they change. The collection case sets the thread id and mode by hand, then
// watches GcEvent move the cursor to a child and back. No case restores what it sets: one leaves
// g_started true while another expects Started() to be false, so each relies on fresh globals.
TEST(GcEvents, ACollectionOnTheMainThreadNestsUnderTheCurrentMethod) {
  mainThreadId = platform::CurrentThreadId();
  profilingMode = kProfilingMethods;
  ThreadProfile* main = GetThreadProfile(MainThread());
  EnterChild(main, 0x1234, false);
  MonoMethodCallNode* method = main->cursor;
  // Joined before the check, so the cursor is read only after the foreign event has been handled.
  std::thread other([] { GcEvent(nullptr, kGcEventStart, 0); });
  other.join();
  EXPECT_EQ(main->cursor, method);
  GcEvent(nullptr, kGcEventStart, 1);
  ASSERT_NE(main->cursor, method);
  EXPECT_EQ(main->cursor->parent, method);
  EXPECT_STREQ(main->cursor->Name(), "GC.Collect");
  GcEvent(nullptr, kGcEventMarkEnd, 1);
  GcEvent(nullptr, kGcEventEnd, 1);
  EXPECT_EQ(main->cursor, method);
  // In allocation tracking the collection is not a sample.
  profilingMode = kProfilingAllocations;
  GcEvent(nullptr, kGcEventStart, 1);
  EXPECT_EQ(main->cursor, method);
}

TEST(SamplingExports, MonoStopClosesEveryOutputFile) {
  Channels& c = g_channels;
  std::FILE** files[] = {&c.nameMap, &c.namedIdList, &c.gc, &c.cpu, &c.memory, &c.log,
                         &c.time, &c.fps, &c.graphics, &c.valueNameMap};
  for (std::FILE** file : files) *file = std::tmpfile();
  MonoStop();
  for (std::FILE** file : files) EXPECT_EQ(*file, nullptr);
  MonoStop();  // nothing open: nothing happens
}

TEST(SamplingExports, AddFilterNeedsTheStartAndAKnownKind) {
  AddFilter("Game", 1);
  EXPECT_FALSE(HasFilterList(1));
  g_started = true;
  // Kinds 6 and 0 lie just outside the accepted 1 to 5. The null name uses valid kind 2, whose
  // count must still be 1 after the loop.
  AddFilter("Game", 6);
  AddFilter("Game", 0);
  AddFilter(nullptr, 2);
  for (int kind = 1; kind <= 5; ++kind) AddFilter("Game", kind);
  for (int kind = 1; kind <= 5; ++kind) {
    ASSERT_TRUE(HasFilterList(kind));
    EXPECT_EQ(FilterCount(kind), 1u);
  }
}

TEST(SamplingExports, StartFailsWithoutAPathOrALibrary) {
  const uint64_t before = MainThread();
  EXPECT_EQ(StartProfilerOn(nullptr, true, true), 0);
  // A null path is refused before the main thread is recorded; a library that cannot load fails
  // later, with thread id and mode already set.
  EXPECT_EQ(MainThread(), before);
  EXPECT_EQ(StartProfilerOn("/nonexistent/libmono.so", true, false), 0);
  EXPECT_EQ(MainThread(), platform::CurrentThreadId());
  EXPECT_EQ(profilingMode.load(), 2);
  EXPECT_FALSE(Started());
  EXPECT_FALSE(MonoEnterLeave());
}
