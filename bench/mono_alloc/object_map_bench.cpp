// object_map_bench.cpp - full collections and DumpObjectMap with 10^6 live managed objects (8
// classes, 200 call paths) on Debian's Boehm runtime, through kel's exports: a full collection
// under kel's allocation tracking (which sweeps the object map where the runtime can tell dead
// objects) against the same collection without kel, and a dump of the object map (a full
// collection, a tally of every live object, the file) against that collection. One child process per
// configuration per round (a runtime starts once per process), rounds interleaved.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_rounds.h"
#include "mono_host.h"

using namespace kel::test;

namespace {

constexpr int kChildRounds = 3;

int Child(const char* config) {
  MonoHostOptions options;
  options.runtimePath = kBoehmRuntime;
  options.allocations = true;
  options.dllMap = {{"kel", KEL_LIBRARY_PATH}};
  MonoHost host;
  int result = -1;
  if (!host.Start(options) ||
      !host.Invoke(KEL_MONO_FIXTURE_DIR "/ObjectMapBench.dll", "", "ObjectMapBench", "Run",
                   {kBoehmRuntime, config, std::to_string(kChildRounds)}, &result) ||
      result < 0) {
    std::fprintf(stderr, "%s: %s\n", config, host.error().c_str());
    return 1;
  }
  std::fflush(stdout);
  std::_Exit(0);
}

// Medians of a child's "collect" and "dump" lines, in ms.
struct ChildFigures {
  double collect = -1, dump = -1;
};

ChildFigures RunChild(const std::string& self, const char* config) {
  FILE* p = popen((self + " child " + config + " 2>/dev/null").c_str(), "r");
  std::vector<double> collect, dump;
  char what[16];
  double ms;
  while (p && std::fscanf(p, "%15s %lf", what, &ms) == 2) (std::strcmp(what, "dump") ? collect : dump).push_back(ms);
  if (p) pclose(p);
  ChildFigures f;
  if (!collect.empty()) f.collect = Median(collect);
  if (!dump.empty()) f.dump = Median(dump);
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && !std::strcmp(argv[1], "child")) return Child(argv[2]);
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
  std::vector<double> plainCollect, kelCollect, kelDump, sweepRatio, dumpRatio;
  for (int r = 0; r < rounds; ++r) {
    const ChildFigures plain = RunChild(argv[0], "plain");
    const ChildFigures kel = RunChild(argv[0], "kel");
    plainCollect.push_back(plain.collect);
    kelCollect.push_back(kel.collect);
    kelDump.push_back(kel.dump);
    sweepRatio.push_back(kel.collect / plain.collect);
    dumpRatio.push_back(kel.dump / kel.collect);
  }
  std::printf("10^6 live objects, 8 classes, 200 call paths (Boehm runtime), medians of %d interleaved rounds\n",
              rounds);
  std::printf("  full collection without kel          %8.2f ms\n", Median(plainCollect));
  std::printf("  full collection under kel            %8.2f ms\n", Median(kelCollect));
  std::printf("  DumpObjectMap (collection and dump)  %8.2f ms\n\n", Median(kelDump));
  Goal("mono full collection under kel / without kel, 10^6 live objects", Median(sweepRatio), "<=", 1.5);
  // A dump is taken on demand; a few collections' worth of time is a hitch a game can take.
  Goal("mono DumpObjectMap / one full collection under kel, 10^6 live objects", Median(dumpRatio), "<=", 10.0);
  return 0;
}
