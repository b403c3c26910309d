// frame_end_full_bench.cpp - the frame end of a tree whose 10^6 nodes were all touched, per
// line written, against fprintf of the same lines.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench_rounds.h"
#include "kel_library.h"
#include "kel_start.h"

namespace {
// Holds one node line read back from a captured frame, so that fprintf can replay the same numbers
// the engine wrote. main registers a two-level tree, reports its leaves and ends one frame to get
// the naming done, then captures the next frame in a temporary file and parses it. The two timed
// cases then alternate, both writing to /dev/null and both divided by the parsed line count.
struct Line {
  int depth;
  unsigned identity, id, value, count;
};
}  // namespace

int main() {
  KelLibrary kel(KEL_LIBRARY_PATH);
  auto frameEnd = kel.Get<void (*)(int32_t)>("SetFrameAtEnd");
  auto cpuFile = kel.Get<void (*)(const char*)>("LogCpuFile");
  auto registerSample = kel.Get<void (*)(const char*, const char*)>("RegisterSample");
  auto logSample = kel.Get<void (*)(int32_t, int64_t, int32_t)>("LogSample");
  if (!StartEngineSampling(kel)) return 2;
  kel.Get<void (*)(const char*, const char*)>("IdMapFile")("/dev/null", "/dev/null");
  // 1,000 registered samples with 1,000 registered children each, every one reported each
  // frame with 150 us (so that each leaf has a line): 1,001,001 lines a frame.
  char name[32], parent[32];
  for (int p = 0; p < 1000; ++p) {
    std::snprintf(name, sizeof name, "Job%d", p);
    registerSample(name, nullptr);
  }
  // Parents are all registered in the loop before, so the children follow as one unbroken run.
  for (int p = 0; p < 1000; ++p) {
    std::snprintf(parent, sizeof parent, "Job%d", p);
    for (int c = 0; c < 1000; ++c) {
      std::snprintf(name, sizeof name, "Job%d.Step%d", p, c);
      registerSample(name, parent);
    }
  }
  auto touchAll = [&] {
    // Skips the 1,000 parents: child c of parent p is taken as 1000 + p * 1000 + c, so Job2.Step5
    // is 3005.
    for (int32_t i = 1000; i < 1001000; ++i) logSample(i, 150000, 1);
  };
  touchAll();
  int frame = 0;
  frameEnd(frame++);  // names every id once
  std::string path = "/tmp/kel-bench-full-" + std::to_string(getpid()) + ".txt";
  cpuFile(path.c_str());
  touchAll();
  frameEnd(frame++);
  cpuFile("/dev/null");
  std::vector<Line> lines;
  {
    std::ifstream in(path, std::ios::binary);
    std::string text;
    while (std::getline(in, text)) {
      Line l{};
      // Only lines that begin with five numbers are kept; the carriage return getline leaves at
      // the end does no harm.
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
         // Flushed inside the timed span, so the buffered tail is paid for too.
         std::fflush(plain);
         return (NowNanos() - t0) / n;
       }, {}},
      {"SetFrameAtEnd per node line (write + reset)", [&] {
         // Reporting happens before the clock starts; it must be repeated each round because the
         // frame end resets the nodes.
         touchAll();
         double t0 = NowNanos();
         frameEnd(frame++);
         return (NowNanos() - t0) / n;
       }, {}},
  };
  RunRounds(cases, 15);
  // Samples are nanoseconds per line, so n restores the whole frame: 20 ns over 1,001,001 lines is
  // about 20.02 ms.
  std::printf("worst frame end: %.3f ms\n", *std::max_element(cases[1].samples.begin(), cases[1].samples.end()) * n / 1e6);
  Goal("frame end, every node of 10^6 touched / fprintf of the same lines", RatioMedian(cases[1], cases[0]), "<=", 0.2);
  return 0;
}
