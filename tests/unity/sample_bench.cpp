// sample_bench.cpp - runs the package's sample benchmark (player/SampleBench.cs) on Debian's Mono
// with the built libkel.so and prints its medians and goal line.
// Usage: unity_sample_bench [ROUNDS [instrumented]]; "instrumented" compiles every method with
// enter/leave events, as a runtime that method sampling will use.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "mono_host.h"

using namespace kel::test;

int main(int argc, char** argv) {
  const std::string dir = KEL_UNITY_ASSEMBLIES;
  MonoHostOptions options;
  options.dllMap = {{"kel", KEL_LIBRARY_PATH}};
  options.callInstrumentation = argc > 2 && std::string(argv[2]) == "instrumented";
  MonoHost host;
  int result = 0;
  if (!host.Start(options) || !host.OpenAssembly(dir + "/UnityEngine.dll") ||
      !host.OpenAssembly(dir + "/KELWrapper_Windows.dll") ||
      !host.Invoke(dir + "/KelSampleBench.dll", "KelTest", "SampleBench", "Run",
                   {kSgenRuntime, argc > 1 ? argv[1] : "31"}, &result) ||
      result != 1) {
    std::fprintf(stderr, "unity_sample_bench: %s (result %d)\n", host.error().c_str(), result);
    return 1;
  }
  std::fflush(stdout);
  std::_Exit(0);  // the runtime is not shut down
}
