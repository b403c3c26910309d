// frame_end_bench.cpp - the frame end of a tree of 10^6 nodes of which 1,010 were touched
// (a different 1,010 every frame), against a second kel in the same process whose tree holds
// only such a touched set: the cost of writing and resetting those lines alone.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "bench_rounds.h"
#include "kel_library.h"
#include "kel_start.h"

namespace {
struct Kel {
  explicit Kel(const std::string& path) : lib(path.c_str()) {
    push = lib.Get<void (*)(const char*)>("KELEnginePushSample");
    pop = lib.Get<void (*)()>("KELEnginePopSample");
    frameEnd = lib.Get<void (*)(int32_t)>("SetFrameAtEnd");
    if (!StartEngineSampling(lib)) std::exit(2);
    lib.Get<void (*)(const char*)>("LogCpuFile")("/dev/null");
    lib.Get<void (*)(const char*, const char*)>("IdMapFile")("/dev/null", "/dev/null");
  }
  KelLibrary lib;
  void (*push)(const char*);
  void (*pop)();
  void (*frameEnd)(int32_t);
  int frame = 0;
};

char g_names[3][100][16];  // level, index

// Touches a[first], ..., a[first + 9] (mod 100) and each one's 100 children: 1,010 lines.
void Touch(Kel& k, int first) {
  for (int i = 0; i < 10; ++i) {
    const char* a = g_names[0][(first + i) % 100];
    for (int b = 0; b < 100; ++b) {
      k.push(a);
      k.push(g_names[1][b]);
      k.pop();
      k.pop();
    }
  }
}
}  // namespace

int main() {
  for (int level = 0; level < 3; ++level)
    for (int i = 0; i < 100; ++i) std::snprintf(g_names[level][i], 16, "%c%d", 'A' + level, i);
  Kel big(KEL_LIBRARY_PATH);
  std::string copy = LibraryCopy(KEL_LIBRARY_PATH, "small");
  Kel small(copy);
  unlink(copy.c_str());
  // The large tree: 100 x 100 x 100 below the root, 1,010,100 nodes.
  for (int a = 0; a < 100; ++a) {
    big.push(g_names[0][a]);
    for (int b = 0; b < 100; ++b) {
      big.push(g_names[1][b]);
      for (int c = 0; c < 100; ++c) {
        big.push(g_names[2][c]);
        big.pop();
      }
      big.pop();
    }
    big.pop();
  }
  // The small one holds what a frame touches, each second-level node with one child, so
  // that it is written as it is in the large tree: 2,010 nodes.
  for (int a = 0; a < 10; ++a)
    for (int b = 0; b < 100; ++b) {
      small.push(g_names[0][a]);
      small.push(g_names[1][b]);
      small.push(g_names[2][0]);
      small.pop();
      small.pop();
      small.pop();
    }
  for (int f = 0; f < 12; ++f) {  // every id named once, as in the first frames of a game
    Touch(big, f * 10);
    big.frameEnd(big.frame++);
    Touch(small, 0);
    small.frameEnd(small.frame++);
  }
  std::vector<BenchCase> cases = {
      {"frame end, 1,010 touched of 10^6", [&] {
         Touch(big, big.frame * 10);
         double t0 = NowNanos();
         big.frameEnd(big.frame++);
         return NowNanos() - t0;
       }, {}},
      {"frame end, the 1,010 touched alone", [&] {
         Touch(small, 0);
         double t0 = NowNanos();
         small.frameEnd(small.frame++);
         return NowNanos() - t0;
       }, {}},
  };
  RunRounds(cases, 41);
  std::printf("frame end of the large tree: median %.3f ms\n", Median(cases[0].samples) / 1e6);
  Goal("frame end 1,010 touched of 10^6 / the touched lines alone", RatioMedian(cases[0], cases[1]), "<=", 2.0);
  return 0;
}
