// performance_counter.cpp - the high-resolution counter on Linux: the invariant TSC where the
// kernel itself keeps time with it, otherwise CLOCK_MONOTONIC in nanoseconds.
#include "platform/platform.h"

#include <time.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <x86intrin.h>
#define KEL_HAVE_TSC 1
#endif

namespace kel::platform {

// Zero-initialised before any constructor runs, so the first caller calibrates whenever it comes.
std::atomic<int> detail::g_counterKind{0};
int64_t detail::g_counterFrequency = 0;

namespace {
enum Kind { kUnknown = 0, kMonotonic = 1, kTsc = 2 };
static_assert(kTsc == detail::kCounterTsc, "the header reads the TSC by this kind");

std::atomic<int>& g_kind = detail::g_counterKind;
int64_t& g_frequency = detail::g_counterFrequency;
std::once_flag g_once;

int64_t MonotonicNanos() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

#if KEL_HAVE_TSC
// The kernel checks the TSC across CPUs and against other clocks before it picks it as its
// clocksource; together with the invariant-TSC flag that makes it safe to read directly.
bool TscTrusted() {
  unsigned a, b, c, d;
  if (!__get_cpuid(0x80000007, &a, &b, &c, &d) || !(d & (1u << 8))) return false;
  std::FILE* f = std::fopen("/sys/devices/system/clocksource/clocksource0/current_clocksource", "r");
  if (!f) return false;
  char name[32] = {};
  bool ok = std::fgets(name, sizeof name, f) && std::strncmp(name, "tsc", 3) == 0;
  std::fclose(f);
  return ok;
}

// Ticks per second, measured against CLOCK_MONOTONIC over a few milliseconds; each end is
// bracketed by two clock reads so a preemption between them does not skew it.
int64_t MeasureTscFrequency() {
  auto sample = [](int64_t& nanos) {
    int64_t before = MonotonicNanos();
    uint64_t tsc = __rdtsc();
    nanos = (before + MonotonicNanos()) / 2;
    return tsc;
  };
  int64_t n0, n1;
  uint64_t t0 = sample(n0);
  while (MonotonicNanos() - n0 < 5000000) {
  }
  uint64_t t1 = sample(n1);
  return int64_t(double(t1 - t0) * 1e9 / double(n1 - n0));
}
#endif

void Calibrate() {
  int kind = kMonotonic;
  int64_t frequency = 1000000000;
#if KEL_HAVE_TSC
  if (TscTrusted()) {
    int64_t f = MeasureTscFrequency();
    if (f > 100000000) {
      kind = kTsc;
      frequency = f;
    }
  }
#endif
  g_frequency = frequency;
  g_kind.store(kind, std::memory_order_release);
}

inline int Ready() {
  int kind = g_kind.load(std::memory_order_acquire);
  if (kind == kUnknown) {
    std::call_once(g_once, Calibrate);
    kind = g_kind.load(std::memory_order_acquire);
  }
  return kind;
}
}  // namespace

int64_t detail::CounterSlow() {
#if KEL_HAVE_TSC
  if (Ready() == kTsc) return int64_t(__rdtsc());
#else
  Ready();
#endif
  return MonotonicNanos();
}

int64_t detail::FrequencySlow() {
  Ready();
  return g_frequency;
}

#if !(defined(__linux__) && defined(__x86_64__))
int64_t PerformanceCounter() { return detail::CounterSlow(); }
int64_t PerformanceFrequency() { return detail::FrequencySlow(); }
#endif

}  // namespace kel::platform
