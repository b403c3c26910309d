// mono_alloc_bench.cpp - added cost per managed allocation on the Boehm runtime, side by side:
// the runtime's empty allocation callback, its own log profiler in allocation mode, and kel's
// allocation tracking, at call stacks of depth 10 and 30. Each configuration runs in a child
// process (a runtime starts once per process); rounds are interleaved and medians compared.
#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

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
  options.allocations = true;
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

double RunChild(const char* self, const std::string& config, int depth) {
  std::string cmd = std::string(self) + " " + config + " " + std::to_string(depth) + " 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  double ns = -1;
  if (p && std::fscanf(p, "%lf", &ns) != 1) ns = -1;
  if (p) pclose(p);
  return ns;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3) return Child(argv[1], argv[2]);
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 7;
  const char* configs[] = {"none", "empty", "log", "kel"};
  std::printf("ns per allocation, median of %d interleaved rounds (Boehm runtime, call and allocation\n"
              "instrumentation on in every configuration; 'none' installs no callback)\n\n", rounds);
  std::printf("%6s %8s %8s %8s %8s | %12s %12s %12s %10s\n", "depth", "none", "empty", "log", "kel", "empty added",
              "log added", "kel added", "kel/log");
  for (int depth : {10, 30}) {
    std::map<std::string, std::vector<double>> times;
    for (int r = 0; r < rounds; ++r)
      for (const char* c : configs) times[c].push_back(RunChild(argv[0], c, depth));
    double m[4];
    for (int i = 0; i < 4; ++i) m[i] = Median(times[configs[i]]);
    std::printf("%6d %8.1f %8.1f %8.1f %8.1f | %12.1f %12.1f %12.1f %10.2f\n", depth, m[0], m[1], m[2], m[3],
                m[1] - m[0], m[2] - m[0], m[3] - m[0], (m[3] - m[0]) / (m[2] - m[0]));
  }
  return 0;
}
