// object_map_bench.cpp - the sweep and DumpObjectMap with 10^6 live objects on a fake runtime
// (objects spread over 1000 call paths and 8 classes); prints medians of 5 rounds.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "fake_objects.h"
#include "plugin/exports.h"

using namespace kel;
using namespace kel::test;

namespace {
double Millis(std::chrono::steady_clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}
}  // namespace

int main() {
  UseFakeRuntime();
  mono::g_mono.mono_gc_collect = [](int32_t) {};  // the dump alone; the sweep is timed apart
  constexpr int kObjects = 1000000, kPaths = 1000;
  static MethodPool methods("Game", "Player", 1100);
  static FakeClass classes[8] = {{"G", "A"}, {"G", "B"}, {"G", "C"}, {"G", "D"},
                                 {"G", "E"}, {"G", "F"}, {"G", "G"}, {"G", "H"}};
  std::vector<FakeObject> objects(kObjects, FakeObject{32});
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kObjects; ++i) {
    const int path = i % kPaths;
    Enter(methods[path % 10]);
    Enter(methods[10 + path]);
    Allocate(&objects[i], &classes[i % 8]);
    Leave();
    Leave();
  }
  const double allocMs = Millis(std::chrono::steady_clock::now() - start);

  std::vector<double> sweep, dump;
  for (int r = 0; r < 5; ++r) {
    auto t0 = std::chrono::steady_clock::now();
    mono::SweepDeadObjects();  // every object alive: the whole walk, nothing removed
    auto t1 = std::chrono::steady_clock::now();
    DumpObjectMap("/dev/null");
    auto t2 = std::chrono::steady_clock::now();
    sweep.push_back(Millis(t1 - t0));
    dump.push_back(Millis(t2 - t1));
  }
  for (int i = 0; i < kObjects; i += 10) objects[i].alive = false;
  auto t0 = std::chrono::steady_clock::now();
  mono::SweepDeadObjects();
  const double sweepDead = Millis(std::chrono::steady_clock::now() - t0);

  std::printf("10^6 live objects, 1000 paths x 8 classes (fake runtime)\n");
  std::printf("  recording them (2 enters, 1 allocation, 2 leaves each): %.1f ms, %.0f ns per allocation\n", allocMs,
              allocMs * 1e6 / kObjects);
  std::printf("  sweep, all alive:          median %.2f ms (%.1f ns per object)\n", Median(sweep),
              Median(sweep) * 1e6 / kObjects);
  std::printf("  sweep, 10%% dead:           %.2f ms\n", sweepDead);
  std::printf("  DumpObjectMap (8000 lines): median %.2f ms (%.1f ns per object)\n", Median(dump),
              Median(dump) * 1e6 / kObjects);
  return 0;
}
