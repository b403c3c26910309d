// accuracy_test.cpp - kel's figures on Debian's real Mono against independent measures: call
// counts against a counting callback of the runtime's own profiler interface, the self time of
// a long leaf against the workload's own timing, and the tree's self times against the wall
// time of the profiled frames.
#include <gtest/gtest.h>
#include <pthread.h>
#include <stdlib.h>

#include <cstdio>
#include <map>
#include <string>
#include <unordered_map>

#include "fixtures/scratch.h"
#include "fixtures/tree_file.h"
#include "mono_host.h"
#include "tests/support/sanitized.h"

using namespace kel::test;

extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options() {
  return "detect_leaks=0";  // the embedded runtime is never shut down
}

namespace {

constexpr int kFrames = 20;

// The independent counter: entries per method on the thread that runs the workload.
std::unordered_map<void*, uint64_t> g_entries;
pthread_t g_workloadThread;
void CountEntry(void* method) {
  if (pthread_equal(pthread_self(), g_workloadThread)) ++g_entries[method];
}

std::map<std::string, double> ReadFigures(const std::string& path) {
  std::map<std::string, double> figures;
  FILE* f = std::fopen(path.c_str(), "r");
  char key[64];
  double value;
  while (f && std::fscanf(f, "%63s %lf", key, &value) == 2) figures[key] = value;
  if (f) std::fclose(f);
  return figures;
}

TEST(RuntimeAccuracy, CountsAndSelfTimesMatchIndependentMeasures) {
  const std::string dir = TempDir();
  ASSERT_FALSE(dir.empty());

  g_workloadThread = pthread_self();
  MonoHost host;
  MonoHostOptions options;
  options.dllMap = {{"kel", KEL_LIBRARY_PATH}};
  options.onEnter = CountEntry;
  ASSERT_TRUE(host.Start(options)) << host.error();
  int result = 0;
  ASSERT_TRUE(host.Invoke(KEL_MONO_FIXTURE_DIR "/Accuracy.dll", "Accuracy", "Driver", "Run",
                          {kSgenRuntime, dir, std::to_string(kFrames)}, &result))
      << host.error();
  ASSERT_EQ(result, 1);
  const std::map<std::string, double> figures = ReadFigures(dir + "/figures.txt");
  ASSERT_EQ(figures.size(), 3u);
  const auto names = ReadNameMap(dir + "/names.txt");
  const auto frames = ReadTree(dir + "/cpu.txt", names);
  ASSERT_EQ(frames.size(), size_t(kFrames + 1));

  // kel's totals over the workload's frames (frame 0 holds the cost probe).
  std::map<unsigned, uint64_t> kelCalls;
  uint64_t calls = 0, self = 0, spinSelf = 0;
  for (const TreeBlock& f : frames) {
    if (f.frame < 1) continue;
    for (const TreeLine& line : f.lines) {
      kelCalls[line.id] += line.count;
      calls += line.count;
      self += line.value;
      const TreeLine* parent = f.Parent(line);
      if (line.name == "Accuracy.Work:Spin" && parent && parent->name == "Accuracy.Work:Frame") spinSelf += line.value;
    }
  }

  // Every method of the workload, counted by both; none falls under the writer's trimming of
  // small leaves here (every leaf has at least 100 us in each frame).
  auto fullName = reinterpret_cast<char* (*)(void*, int)>(host.Symbol("mono_method_full_name"));
  ASSERT_NE(fullName, nullptr);
  int compared = 0;
  for (const auto& [method, entries] : g_entries) {
    const std::string name = fullName(method, 0);
    if (name.rfind("Accuracy.Work:", 0) != 0) continue;
    ++compared;
    EXPECT_EQ(kelCalls[unsigned(reinterpret_cast<uintptr_t>(method))], entries) << name;
  }
  EXPECT_EQ(compared, 6);

  // The long leaf, timed by the workload around each call: kel's self time of the same calls
  // (not under a sanitizer, whose slowing of kel's own code the workload's timing includes).
  const double spin = figures.at("spin_us");
  if (!kSanitized) {
    EXPECT_NEAR(double(spinSelf), spin, 0.05 * spin);
  }

  // kel's own work between the two counter reads of an event is charged to no node; the rest
  // of the frames' wall time is charged to some node. The goal is 97% (about 100% measured on
  // a quiet machine, printed below); the check leaves room for a loaded one, where kel's own
  // cost in the frames can exceed the probe's, and still fails when sub-microsecond time is
  // lost (about 70% then).
  const double wall = figures.at("wall_us");
  const double own = figures.at("own_ns_per_call") * double(calls) / 1000.0;
  EXPECT_GE(double(self), 0.95 * (wall - own));
  std::printf("accuracy: %llu calls; self %llu us of %.0f us wall (%.1f%%), kel's own cost %.0f us, "
              "self / (wall - own) %.3f; timed leaf %llu us against %.0f us (%.3f)\n",
              (unsigned long long)calls, (unsigned long long)self, wall, 100.0 * double(self) / wall, own,
              double(self) / (wall - own), (unsigned long long)spinSelf, spin, double(spinSelf) / spin);
}

}  // namespace
