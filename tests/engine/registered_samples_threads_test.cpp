// registered_samples_threads_test.cpp - registrations and new names from several threads
// while the main thread pushes, pops, logs and ends frames.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "core/name_registry.h"
#include "core/thread_profile.h"
#include "engine/engine_samples.h"
#include "plugin/exports.h"
#include "plugin/settings.h"
#include "tests/support/sampling.h"

using namespace kel;
using namespace kel::test;

namespace {
std::string NameFor(int thread, int i) { return "T" + std::to_string(thread) + ".Sample" + std::to_string(i); }
}  // namespace

// Every registration gets its index and every name its one id, whichever thread asked and
// however the tables grew meanwhile; the main thread's pushes, pops and LogSample calls on
// the indices registered so far go on undisturbed.
TEST(RegisteredSamplesThreads, RegistrationsFromManyThreadsBesideTheMainThread) {
  ThreadProfile* p = StartSampling();
  constexpr int kThreads = 4, kEach = 50000;
  std::atomic<int> running{kThreads};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t, &running] {
      for (int i = 0; i < kEach; ++i) {
        std::string name = NameFor(t, i);
        // Half the parents are shared by every thread, half are names of this thread.
        std::string parent = i % 2 ? "Shared" + std::to_string(i % 64) : NameFor(t, i / 2);
        RegisterSample(name.c_str(), i % 7 ? parent.c_str() : nullptr);
        if (i % 5 == 0) {
          EXPECT_STREQ(NameOf(Intern(name.c_str())), name.c_str());
        }
      }
      running.fetch_sub(1);
    });
  int frame = 0;
  char text[32];
  for (int round = 0; running.load() > 0; ++round) {
    std::snprintf(text, sizeof text, "Main%d", round % 500);
    KELEnginePushSample(text);
    KELEnginePushSample("Inner");
    LogSample(round % 64, 1500, 1);
    KELEnginePopSample();
    KELEnginePopSample();
    if (round % 1000 == 0) SetFrameAtEnd(frame++);
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(KELEngineCheckStack(), 0u);
  EXPECT_EQ(p->cursor, nullptr);

  for (int t = 0; t < kThreads; ++t)
    for (int i = 0; i < kEach; i += 97) {
      std::string name = NameFor(t, i);
      NameId id = Intern(name.c_str());
      EXPECT_STREQ(NameOf(id), name.c_str());
      EXPECT_TRUE(IsRegisteredSampleKey(id)) << name;
    }
  // The last registration has its index: a LogSample on it builds its chain.
  LogSample(kThreads * kEach - 1, 2000, 3);
  bool found = false;
  for (const auto& entry : p->cpuTree.root.children) found = found || entry.second->touched;
  EXPECT_TRUE(found);
}
