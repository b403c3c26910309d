// frame_end_full_bench.cpp - the frame end of a tree whose 10^6 nodes were all touched, per
// line written, against fprintf of the same lines.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench_rounds.h"
#include "kel_library.h"
#include "kel_start.h"

namespace {
char g_names[4][100][16];  // level, index

struct Line {
  int depth;
  unsigned identity, id, value, count;
};
}  // namespace

int main() {
  for (int level = 0; level < 4; ++level)
    for (int i = 0; i < 100; ++i) std::snprintf(g_names[level][i], 16, "%c%d", 'A' + level, i);
  KelLibrary kel(KEL_LIBRARY_PATH);
  auto push = kel.Get<void (*)(const char*)>("KELEnginePushSample");
  auto pop = kel.Get<void (*)()>("KELEnginePopSample");
  auto frameEnd = kel.Get<void (*)(int32_t)>("SetFrameAtEnd");
  auto cpuFile = kel.Get<void (*)(const char*)>("LogCpuFile");
  if (!StartEngineSampling(kel)) return 2;
  kel.Get<void (*)(const char*, const char*)>("IdMapFile")("/dev/null", "/dev/null");
  // 100 x 100 x 100 nodes, each third-level node with a child of its own that is never
  // touched again, so that every touched node has a line (a touched leaf of under 100 us
  // would be left out).
  auto touchAll = [&](bool withLeaves) {
    for (int a = 0; a < 100; ++a) {
      push(g_names[0][a]);
      for (int b = 0; b < 100; ++b) {
        push(g_names[1][b]);
        for (int c = 0; c < 100; ++c) {
          push(g_names[2][c]);
          if (withLeaves) {
            push(g_names[3][0]);
            pop();
          }
          pop();
        }
        pop();
      }
      pop();
    }
  };
  touchAll(true);
  int frame = 0;
  frameEnd(frame++);  // names every id once
  std::string path = "/tmp/kel-bench-full-" + std::to_string(frame) + ".txt";
  cpuFile(path.c_str());
  touchAll(false);
  frameEnd(frame++);
  cpuFile("/dev/null");
  std::vector<Line> lines;
  {
    std::ifstream in(path, std::ios::binary);
    std::string text;
    while (std::getline(in, text)) {
      Line l{};
      if (std::sscanf(text.c_str(), "%d,%u,%u,%u,%u", &l.depth, &l.identity, &l.id, &l.value, &l.count) == 5)
        lines.push_back(l);
    }
  }
  std::remove(path.c_str());
  std::printf("lines per frame: %zu\n", lines.size());
  std::FILE* plain = std::fopen("/dev/null", "ab");
  const double n = double(lines.size());
  std::vector<BenchCase> cases = {
      {"fprintf per node line", [&] {
         double t0 = NowNanos();
         for (const Line& l : lines)
           std::fprintf(plain, "%d,%u,%u,%u,%u\r\n", l.depth, l.identity, l.id, l.value, l.count);
         std::fflush(plain);
         return (NowNanos() - t0) / n;
       }, {}},
      {"SetFrameAtEnd per node line (write + reset)", [&] {
         touchAll(false);
         double t0 = NowNanos();
         frameEnd(frame++);
         return (NowNanos() - t0) / n;
       }, {}},
  };
  RunRounds(cases, 15);
  std::printf("worst frame end: %.3f ms\n", *std::max_element(cases[1].samples.begin(), cases[1].samples.end()) * n / 1e6);
  Goal("frame end, every node of 10^6 touched / fprintf of the same lines", RatioMedian(cases[1], cases[0]), "<=", 0.2);
  return 0;
}
