// mono_call_bench.cpp - ns added per managed call on Debian's Mono, side by side: no callbacks,
// the runtime's own empty enter/leave callbacks (the floor of any call profiler), kel in CPU
// profile modes 2 and 0 through its exported functions, and the runtime's log profiler in call
// mode. Each configuration runs in a child process (a runtime starts once per process), one
// child per configuration per round, rounds interleaved; figures are medians of per-round values.
// Everything is timed by thread CPU time, so that another process sharing the CPU for a while
// does not count as a slower call.
#include <sched.h>
#include <time.h>
#include <unistd.h>
#include <x86intrin.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_rounds.h"
#include "child_number.h"
#include "mono_host.h"

using namespace kel::test;

namespace {

const char* const kAssembly = KEL_MONO_FIXTURE_DIR "/CallBench.exe";

// Child: one run of the workload in one configuration; prints ns per call.
int Child(const char* config, const char* shape) {
  MonoHostOptions options;
  options.callInstrumentation = std::strcmp(config, "plain") != 0;
  options.emptyCallbacks = !std::strcmp(config, "empty");
  options.dllMap = {{"kel", KEL_LIBRARY_PATH}};
  const char* kelMode = !std::strncmp(config, "kel", 3) ? config + 3 : "";
  MonoHost host;
  int result = -1;
  if (!host.Start(options) || !host.Invoke(kAssembly, "", "CallBench", "Run", {kSgenRuntime, kelMode, shape}, &result) ||
      result < 0) {
    std::fprintf(stderr, "%s: %s\n", config, host.error().c_str());
    return 1;
  }
  std::printf("%.2f\n", result / 100.0);
  std::fflush(stdout);
  // The runtime is not shut down: leaving at once keeps its threads out of the measurement.
  std::_Exit(0);
}

// This thread's CPU time in ns; the workload's frames are timed the same way (CallBench.cs).
double CpuNanos() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) * 1e9 + double(t.tv_nsec);
}

// ns per step of a chain of dependent memory updates. On this shared host the CPU now and
// then runs such chains at half speed for a second or so (the counter read keeps its cost),
// and kel's callbacks, made of such steps between counter reads, slow down with them.
volatile uint64_t g_canaryCell;
double CanaryNanos() {
  const int n = 4000000;
  const double start = CpuNanos();
  for (int i = 0; i < n; ++i) g_canaryCell = g_canaryCell + 1;
  return (CpuNanos() - start) / n;
}

// A run with the canary, read before and after it on the same CPU, both over 1.5x the median
// of all runs so far met such a slow spell and is run again, up to three times: every
// configuration alike, so the figures are those of the machine in its usual state. The
// repeats are printed.
std::vector<double> g_canaries;
int g_repeats = 0;
double RunSteady(const std::string& cmd, double scale) {
  for (int attempt = 0;; ++attempt) {
    const double before = CanaryNanos();
    const double ns = ChildNumber(cmd);
    const double canary = std::min(before, CanaryNanos());
    g_canaries.push_back(canary);
    const bool slowSpell = g_canaries.size() >= 8 && canary > 1.5 * Median(g_canaries);
    if (ns < 0 || !slowSpell || attempt == 3) return ns * scale;
    ++g_repeats;
  }
}

// One read of the counter kel uses on this machine (the time-stamp counter), in ns.
double CounterReadNanos() {
  const int n = 2000000;
  uint64_t sink = 0;
  const double start = CpuNanos();
  for (int i = 0; i < n; ++i) sink += __rdtsc();
  const double ns = (CpuNanos() - start) / n;
  return ns + double(sink & 0);
}

// Busy time of each CPU over a fifth of a second, from /proc/stat; empty when unreadable.
std::vector<double> CpuBusy() {
  auto sample = [] {
    std::vector<std::pair<double, double>> v;  // (busy, total) jiffies per CPU
    FILE* f = std::fopen("/proc/stat", "r");
    char line[512];
    while (f && std::fgets(line, sizeof line, f)) {
      unsigned long long x[8] = {};
      int cpu;
      if (std::sscanf(line, "cpu%d %llu %llu %llu %llu %llu %llu %llu %llu", &cpu, &x[0], &x[1], &x[2], &x[3], &x[4],
                      &x[5], &x[6], &x[7]) != 9)
        continue;
      double total = 0;
      for (unsigned long long j : x) total += double(j);
      v.push_back({total - double(x[3] + x[4]), total});
    }
    if (f) std::fclose(f);
    return v;
  };
  auto a = sample();
  usleep(200000);
  auto b = sample();
  std::vector<double> busy;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i)
    busy.push_back((b[i].first - a[i].first) / std::max(1.0, b[i].second - a[i].second));
  return busy;
}

// Runs this process and its children on one CPU, the idlest one (KEL_BENCH_CPU chooses
// another): the runtime's own threads and moves between CPUs otherwise make runs of one
// configuration differ by up to 2x.
void PinToOneCpu() {
  const char* chosen = std::getenv("KEL_BENCH_CPU");
  int cpu = chosen && *chosen ? std::atoi(chosen) : -1;
  if (cpu < 0) {
    const std::vector<double> busy = CpuBusy();
    cpu = busy.empty() ? sched_getcpu() : int(std::min_element(busy.begin(), busy.end()) - busy.begin());
  }
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu < 0 ? 0 : cpu, &set);
  if (sched_setaffinity(0, sizeof set, &set) == 0) std::printf("pinned to CPU %d\n", cpu < 0 ? 0 : cpu);
}

bool HaveMonoCommand() { return std::system("mono --version >/dev/null 2>&1") == 0; }

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && !std::strcmp(argv[1], "child")) return Child(argv[2], argv[3]);
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 7;
  const std::string self = SelfPath();
  PinToOneCpu();
  auto child = [&](const char* config, const char* shape) {
    return [=] { return RunSteady("'" + self + "' child " + config + " " + shape, 1); };
  };
  const char* const shapes[] = {"deep", "shallow", "wide"};
  const char* const configs[] = {"plain", "empty", "kel2", "kel0"};
  const char* const labels[] = {"no callbacks", "empty enter/leave callbacks", "kel mode 2", "kel mode 0"};
  std::vector<BenchCase> cases;
  for (const char* shape : shapes)
    for (int c = 0; c < 4; ++c) cases.push_back({std::string(shape) + ": " + labels[c], child(configs[c], shape), {}});
  const int counterRead = int(cases.size());
  cases.push_back({"one counter read", CounterReadNanos, {}});
  // The log profiler runs under the mono command; its own plain run is its baseline.
  const bool withLog = HaveMonoCommand();
  auto underMono = [](const char* profile) {
    return [=] { return RunSteady(std::string("mono ") + profile + " " + kAssembly + " deep", 0.01); };
  };
  const int logPlain = int(cases.size());
  if (withLog) {
    cases.push_back({"deep: mono command, no profiler", underMono(""), {}});
    cases.push_back({"deep: mono command, log profiler calls", underMono("--profile=log:calls,output=/dev/null"), {}});
  }
  std::printf("ns of CPU time per managed call, medians of %d interleaved rounds (sgen runtime; deep: recursion of 20\n"
              "levels with a virtual call at each; shallow: every call within the first three levels;\n"
              "wide: one method calling 512 distinct methods in turn)\n\n",
              rounds);
  RunRounds(cases, rounds);
  std::printf("runs repeated for a slow spell of the host: %d (median canary %.2f ns)\n", g_repeats, Median(g_canaries));
  std::printf("\nper round:\n");
  for (const BenchCase& c : cases) {
    std::printf("  %-44s", c.name.c_str());
    for (double v : c.samples) std::printf(" %7.2f", v);
    std::printf("\n");
  }

  // Case index of a shape's configuration.
  auto at = [](int shape, int config) { return shape * 4 + config; };
  // Per round: ns added over the plain run, against the floor plus 1.2 x four counter reads.
  auto budgetRatio = [&](int shape, int config) {
    std::vector<double> r;
    for (int i = 0; i < rounds; ++i) {
      const double base = cases[at(shape, 0)].samples[i];
      const double budget = cases[at(shape, 1)].samples[i] - base + 1.2 * 4 * cases[counterRead].samples[i];
      r.push_back((cases[at(shape, config)].samples[i] - base) / budget);
    }
    return Median(r);
  };
  auto added = [&](int shape, int config) {
    std::vector<double> r;
    for (int i = 0; i < rounds; ++i) r.push_back(cases[at(shape, config)].samples[i] - cases[at(shape, 0)].samples[i]);
    return Median(r);
  };
  std::printf("\nns added per call over no callbacks:\n");
  for (int s = 0; s < 3; ++s)
    std::printf("  %-8s empty callbacks %6.1f, kel mode 2 %6.1f, kel mode 0 %6.1f\n", shapes[s], added(s, 1),
                added(s, 2), added(s, 3));
  std::printf("\n");
  for (int s = 0; s < 3; ++s) {
    // Mode 0 keeps only the first three levels: the deep shape is mostly skipped calls there.
    for (int config : {2, 3}) {
      if (s == 0 && config == 3) continue;
      const std::string what = std::string("mono ") + shapes[s] + " mode " + (config == 2 ? "2" : "0") +
                               " added / (empty-callback floor + 1.2 x 4 counter reads)";
      Goal(what.c_str(), budgetRatio(s, config), "<=", 1.0);
    }
  }
  if (withLog) {
    std::vector<double> r;
    for (int i = 0; i < rounds; ++i)
      r.push_back((cases[at(0, 2)].samples[i] - cases[at(0, 0)].samples[i]) /
                  (cases[logPlain + 1].samples[i] - cases[logPlain].samples[i]));
    Goal("mono deep mode 2 added / log profiler added", Median(r), "<=", 0.4);
  }
  return 0;
}
