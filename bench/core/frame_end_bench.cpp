// frame_end_bench.cpp - the frame end of a CPU tree with 10,000 touched nodes, per written
// line, against printing the same lines with fprintf.
#include <cstdio>

#include "bench_rounds.h"
#include "core/thread_profile.h"
#include "output/channels.h"
#include "output/tree_writer.h"
#include "platform/platform.h"
#include "plugin/exports.h"
#include "plugin/settings.h"

using namespace kel;

namespace {
struct Line {
  int depth;
  MonoMethodCallNode* node;
};
}  // namespace

int main() {
  g_started = true;
  mainThreadId = platform::CurrentThreadId();
  profilingMode = 1;
  ThreadProfile* p = GetThreadProfile(MainThread());
  // 100 methods with 99 callees each: 10,000 nodes below the root.
  std::vector<Line> lines{{0, &p->cpuTree.root}};
  for (uint32_t i = 1; i <= 100; ++i) {
    MonoMethodCallNode tmpl;
    tmpl.Load(0x10000000u + i * 0x100, false);
    MonoMethodCallNode* parent = FindOrCreateChild(&p->cpuTree.root, &tmpl, false);
    lines.push_back({1, parent});
    for (uint32_t j = 1; j < 100; ++j) {
      tmpl.Load(0x20000000u + i * 0x10000 + j, false);
      lines.push_back({2, FindOrCreateChild(parent, &tmpl, false)});
    }
  }
  auto touch = [&] {
    uint32_t k = 1;
    for (Line& l : lines) {
      l.node->touched = 1;
      l.node->value = 100 + k * 7919;
      l.node->count = k++;
    }
  };
  g_channels.cpu = std::fopen("/dev/null", "ab");
  std::FILE* plain = std::fopen("/dev/null", "ab");
  SetFrameAtEnd(0);  // names every id once, as the first frame of a game would
  const double count = double(lines.size());
  int frame = 1;
  std::vector<BenchCase> cases = {
      {"fprintf per node line", [&] {
         touch();
         double t0 = NowNanos();
         for (const Line& l : lines)
           std::fprintf(plain, "%d,%u,%u,%u,%u\r\n", l.depth, l.node->Identity(), l.node->id, l.node->value,
                        l.node->count);
         std::fflush(plain);
         return (NowNanos() - t0) / count;
       }, {}},
      {"SetFrameAtEnd per node line (write + reset)", [&] {
         touch();
         double t0 = NowNanos();
         SetFrameAtEnd(frame++);
         return (NowNanos() - t0) / count;
       }, {}},
      {"WriteNode per node line", [&] {
         touch();
         double t0 = NowNanos();
         WriteNode(&p->cpuTree, &p->cpuTree.root, g_channels.cpu, 0, true);
         std::fflush(g_channels.cpu);
         return (NowNanos() - t0) / count;
       }, {}},
  };
  RunRounds(cases, 31);
  std::printf("ratio SetFrameAtEnd / fprintf: %.3fx (goal <= 0.25x)\n", RatioMedian(cases[1], cases[0]));
  std::printf("ratio WriteNode / fprintf:     %.3fx\n", RatioMedian(cases[2], cases[0]));
  return 0;
}
