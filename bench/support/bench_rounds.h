// bench_rounds.h - interleaved timing rounds and their medians, for side-by-side figures.
#pragma once
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

struct BenchCase {
  std::string name;
  std::function<double()> run;  // one round; returns nanoseconds per operation
  std::vector<double> samples;
};

inline double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

inline double NowNanos() {
  return double(std::chrono::duration_cast<std::chrono::nanoseconds>(
                    std::chrono::steady_clock::now().time_since_epoch()).count());
}

// Runs every case once per round, in turn, so that machine noise falls on all of them alike.
inline void RunRounds(std::vector<BenchCase>& cases, int rounds) {
  for (auto& c : cases) c.run();  // warm-up
  for (int r = 0; r < rounds; ++r)
    for (auto& c : cases) c.samples.push_back(c.run());
  for (auto& c : cases) std::printf("%-44s median %8.2f ns\n", c.name.c_str(), Median(c.samples));
}

// Median over rounds of the per-round ratio a / b.
inline double RatioMedian(const BenchCase& a, const BenchCase& b) {
  std::vector<double> r;
  for (size_t i = 0; i < a.samples.size() && i < b.samples.size(); ++i) r.push_back(a.samples[i] / b.samples[i]);
  return Median(r);
}

// Prints a goal line: "goal <what>: <value> <op> <target>: met" (or "NOT met"). Returns whether met.
// op is "<=" or ">=". A benchmark states its goals this way so that scripts/bench.sh can gather them.
inline bool Goal(const char* what, double value, const char* op, double target) {
  bool met = op[0] == '<' ? value <= target : value >= target;
  std::printf("goal %s: %.3f %s %.3f: %s\n", what, value, op, target, met ? "met" : "NOT met");
  return met;
}
