// sample_push_bench.cpp - push and pop through the exports on a warm tree, against the four
// clock reads each pair makes: clock_gettime, the reference, and kel's own counter.
#include <time.h>

#include <cstdio>

#include "bench_rounds.h"
#include "core/thread_profile.h"
#include "platform/platform.h"
#include "plugin/exports.h"
#include "plugin/settings.h"

using namespace kel;

int main() {
  g_started = true;
  mainThreadId = platform::CurrentThreadId();
  profilingMode = 1;
  const int n = 200000;
  KELEnginePushSample("Frame");  // the pairs run below an open sample, as in a game
  volatile int64_t sink = 0;
  std::vector<BenchCase> cases = {
      {"4 x clock_gettime(MONOTONIC)", [&] {
         double t0 = NowNanos();
         timespec ts;
         for (int i = 0; i < n; ++i) {
           int64_t a = 0;
           for (int k = 0; k < 4; ++k) {
             clock_gettime(CLOCK_MONOTONIC, &ts);
             a ^= ts.tv_nsec;
           }
           sink = sink + a;
         }
         return (NowNanos() - t0) / n;
       }, {}},
      {"4 x PerformanceCounter", [&] {
         double t0 = NowNanos();
         for (int i = 0; i < n; ++i) {
           int64_t a = platform::PerformanceCounter();
           int64_t b = platform::PerformanceCounter();
           int64_t c = platform::PerformanceCounter();
           int64_t d = platform::PerformanceCounter();
           sink = sink + (a ^ b ^ c ^ d);
         }
         return (NowNanos() - t0) / n;
       }, {}},
      {"push+pop by name", [&] {
         double t0 = NowNanos();
         for (int i = 0; i < n; ++i) {
           KELEnginePushSample("Physics.Simulate");
           KELEnginePopSample();
         }
         return (NowNanos() - t0) / n;
       }, {}},
      {"push+pop by index", [&] {
         double t0 = NowNanos();
         for (int i = 0; i < n; ++i) {
           KELEnginePushSampleId(42);
           KELEnginePopSampleId(42);
         }
         return (NowNanos() - t0) / n;
       }, {}},
      {"push A, push B, pop, pop by name (per pair)", [&] {
         double t0 = NowNanos();
         for (int i = 0; i < n; ++i) {
           KELEnginePushSample("Render.Camera");
           KELEnginePushSample("Render.Culling");
           KELEnginePopSample();
           KELEnginePopSample();
         }
         return (NowNanos() - t0) / n / 2;
       }, {}},
  };
  // Warm the tree with many siblings, so lookups search a real child list.
  char name[32];
  for (int i = 0; i < 200; ++i) {
    std::snprintf(name, sizeof name, "Sibling%d", i);
    KELEnginePushSample(name);
    KELEnginePopSample();
  }
  RunRounds(cases, 21);
  for (size_t i = 2; i < cases.size(); ++i)
    std::printf("ratio %-44s / 4 clock_gettime: %.2fx (goal <= 1.2x), / 4 counter reads: %.2fx\n",
                cases[i].name.c_str(), RatioMedian(cases[i], cases[0]), RatioMedian(cases[i], cases[1]));
  // Counts grow per frame in a game; here they wrap harmlessly.
  return int(sink & 0);
}
