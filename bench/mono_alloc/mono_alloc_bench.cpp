// mono_alloc_bench.cpp - added cost per managed allocation on the Boehm runtime, side by side:
// no instrumentation at all (the fair baseline: the runtime as a game runs it without a
// profiler), the runtime's call and allocation instrumentation alone, its empty allocation
// callback, its own log profiler in allocation mode, and kel's allocation tracking, at call
// stacks of depth 10 and 30. Each configuration runs in a child process (a runtime starts once
// per process), one child per configuration per round, rounds interleaved.
#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bench_rounds.h"
#include "child_number.h"
#include "mono_host.h"

using namespace kel::test;

namespace {

void EmptyAllocation(void*, void*) {}

// Runs AllocBench once in one configuration and prints nanoseconds per allocation.
int Child(const char* config, const char* depth) {
  void* runtime = dlopen(kBoehmRuntime, RTLD_NOW | RTLD_GLOBAL);
  if (!runtime) return 1;
  if (!std::strcmp(config, "empty")) {
    auto create = reinterpret_cast<void* (*)(void*)>(dlsym(runtime, "mono_profiler_create"));
    auto setAlloc = reinterpret_cast<void (*)(void*, void (*)(void*, void*))>(
        dlsym(runtime, "mono_profiler_set_gc_allocation_callback"));
    static int record;
    if (!create || !setAlloc) return 1;
    setAlloc(create(&record), EmptyAllocation);
  } else if (!std::strcmp(config, "log")) {
    auto load = reinterpret_cast<void (*)(const char*)>(dlsym(runtime, "mono_profiler_load"));
    if (!load) return 1;
    load("log:alloc,output=/dev/null");
  }
  MonoHostOptions options;
  options.runtimePath = kBoehmRuntime;
  // "plain" runs without the instrumentation any allocation profiler needs.
  const bool plain = !std::strcmp(config, "plain");
  options.callInstrumentation = !plain;
  options.allocations = !plain;
  options.dllMap = {{"kel", KEL_LIBRARY_PATH}};
  MonoHost host;
  int result = -1;
  if (!host.Start(options) ||
      !host.Invoke(KEL_MONO_FIXTURE_DIR "/AllocBench.dll", "", "AllocBench", "Run", {kBoehmRuntime, config, depth},
                   &result) ||
      result < 0) {
    std::fprintf(stderr, "%s: %s\n", config, host.error().c_str());
    return 1;
  }
  std::printf("%.2f\n", result / 100.0);
  std::fflush(stdout);
  std::_Exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3) return Child(argv[1], argv[2]);
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 7;
  const char* const configs[] = {"plain", "none", "empty", "log", "kel"};
  std::printf("ns per allocation, medians of %d interleaved rounds (Boehm runtime; 'plain' without any\n"
              "instrumentation, 'none' with call and allocation instrumentation but no callback)\n\n",
              rounds);
  for (int depth : {10, 30}) {
    std::vector<BenchCase> cases;
    for (const char* c : configs)
      cases.push_back({"depth " + std::to_string(depth) + ": " + c,
                       [=] { return ChildNumber("'" + SelfPath() + "' " + c + " " + std::to_string(depth)); }, {}});
    RunRounds(cases, rounds);
    auto added = [&](int c) {
      std::vector<double> r;
      for (int i = 0; i < rounds; ++i) r.push_back(cases[c].samples[i] - cases[0].samples[i]);
      return Median(r);
    };
    std::vector<double> ratio;
    for (int i = 0; i < rounds; ++i)
      ratio.push_back((cases[4].samples[i] - cases[0].samples[i]) / (cases[3].samples[i] - cases[0].samples[i]));
    std::printf("added over plain: instrumentation %.1f, empty callback %.1f, log profiler %.1f, kel %.1f ns\n",
                added(1), added(2), added(3), added(4));
    const std::string what = "mono allocation at depth " + std::to_string(depth) + ", kel added / log profiler added";
    Goal(what.c_str(), Median(ratio), "<=", 0.1);
    std::printf("\n");
  }
  return 0;
}
