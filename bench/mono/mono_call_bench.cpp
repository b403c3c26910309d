// mono_call_bench.cpp - runs the managed call benchmark once in one configuration and prints
// nanoseconds per call: plain, with empty enter/leave callbacks, or under kel in a CPU profile
// mode. "clock" prints the cost of one read of kel's performance counter instead.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "mono_host.h"
#include "platform/platform.h"

using namespace kel::test;

static double ClockReadNanos() {
  std::vector<double> rounds;
  for (int r = 0; r < 9; ++r) {
    const int n = 2000000;
    int64_t sink = 0;
    int64_t start = kel::platform::PerformanceCounter();
    for (int i = 0; i < n; ++i) sink += kel::platform::PerformanceCounter();
    int64_t ticks = kel::platform::PerformanceCounter() - start;
    rounds.push_back(double(ticks) * 1e9 / double(kel::platform::PerformanceFrequency()) / n + double(sink & 0) );
  }
  std::sort(rounds.begin(), rounds.end());
  return rounds[rounds.size() / 2];
}

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s plain|empty|kel0|kel2|clock [CallBench.exe]\n", argv[0]);
    return 2;
  }
  const char* config = argv[1];
  if (!std::strcmp(config, "clock")) {
    std::printf("%.2f\n", ClockReadNanos());
    return 0;
  }
  const char* assembly = argc > 2 ? argv[2] : KEL_MONO_FIXTURE_DIR "/CallBench.exe";
  MonoHostOptions options;
  options.callInstrumentation = std::strcmp(config, "plain") != 0;
  options.emptyCallbacks = !std::strcmp(config, "empty");
  options.dllMap = {{"kel", KEL_LIBRARY_PATH}};
  const char* kelMode = !std::strncmp(config, "kel", 3) ? config + 3 : "";
  MonoHost host;
  int result = -1;
  if (!host.Start(options) ||
      !host.Invoke(assembly, "", "CallBench", "Run", {kSgenRuntime, kelMode}, &result) || result < 0) {
    std::fprintf(stderr, "%s: %s\n", config, host.error().c_str());
    return 1;
  }
  std::printf("%.2f\n", result / 100.0);
  std::fflush(stdout);
  // The runtime is not shut down: leaving at once keeps its threads out of the measurement.
  std::_Exit(0);
}
