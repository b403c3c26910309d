// push_builds_bench.cpp - push+pop by name through several builds of libkel.so at once.
// Each build given on the command line (default: the one built here) is loaded side by side
// in this process, with its own names and nodes, and the rounds of every build and shape are
// interleaved, so that two builds meet the same noise: on a shared machine, runs of one build
// after the other swing more than most changes to the push path. Shapes: one name, 1,000
// and 100,000 names, by their own strings and copied into one reused buffer.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench_rounds.h"
#include "game_names.h"
#include "kel_library.h"
#include "kel_start.h"

namespace {
constexpr int kPairs = 100000;  // a round
constexpr size_t kShapes[] = {1, 1000, 100000};
}  // namespace

int main(int argc, char** argv) {
  std::vector<const char*> paths(argv + 1, argv + argc);
  if (paths.empty()) paths.push_back(KEL_LIBRARY_PATH);
  std::vector<std::string> names = GameNames(100000);
  const std::string one = "Game.Systems.Physics.Simulate";
  static char buffer[256];  // one marshalling buffer, reused for every name
  std::vector<KelLibrary*> builds;
  std::vector<BenchCase> cases;  // per build: by string 1, 1k, 100k; by buffer 1, 1k, 100k
  for (const char* path : paths) {
    auto* kel = new KelLibrary(path);  // kept loaded to the end
    builds.push_back(kel);
    auto push = kel->Get<void (*)(const char*)>("KELEnginePushSample");
    auto pop = kel->Get<void (*)()>("KELEnginePopSample");
    if (!StartEngineSampling(*kel)) return 2;
    push("Frame");  // the pairs run below an open sample, as in a game
    for (const std::string& n : names) {  // every name and node exists before timing
      push(n.c_str());
      pop();
    }
    for (bool reused : {false, true})
      for (size_t distinct : kShapes) {
        char label[64];
        std::snprintf(label, sizeof label, "#%zu %s, %zu names", builds.size(), reused ? "buffer" : "string", distinct);
        cases.push_back({label, [&, push, pop, reused, distinct] {
                           const double t0 = NowNanos();
                           for (int i = 0; i < kPairs; ++i) {
                             const std::string& n = distinct == 1 ? one : names[size_t(i) % distinct];
                             if (reused) {
                               std::memcpy(buffer, n.c_str(), n.size() + 1);
                               push(buffer);
                             } else {
                               push(n.c_str());
                             }
                             pop();
                           }
                           return (NowNanos() - t0) / kPairs;
                         }, {}});
      }
  }
  RunRounds(cases, 21);
  for (size_t b = 0; b < builds.size(); ++b) {
    const BenchCase* c = &cases[b * 6];
    std::printf("build #%zu: %s\n", b + 1, paths[b]);
    Goal("  1,000 names / one name", RatioMedian(c[1], c[0]), "<=", 1.3);
    Goal("  100,000 names / one name", RatioMedian(c[2], c[0]), "<=", 2.0);
    Goal("  1,000 names / one name, reused buffer", RatioMedian(c[4], c[3]), "<=", 1.3);
    Goal("  100,000 names / one name, reused buffer", RatioMedian(c[5], c[3]), "<=", 2.0);
  }
  return 0;
}
