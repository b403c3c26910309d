// sample_clock.cpp - the clock that charges time to the current CPU-tree node.
#include "core/sample_clock.h"

#include <cstdint>

#include "platform/platform.h"

namespace kel {

// Started at load, so that an interval read before the first restart is still sensible.
SampleClock g_sampleClock{platform::PerformanceCounter(), 0, platform::PerformanceFrequency()};

int64_t TicksToMicros(int64_t ticks, int64_t frequency) {
  // The common frequencies divide by a constant; the general case splits the division so
  // that ticks * 1000000 cannot overflow. Both truncate toward zero like the plain formula.
  if (frequency == 1000000000) return ticks / 1000;
  if (frequency == 10000000) return ticks / 10;
  if (frequency <= 0) return 0;
  int64_t whole = ticks / frequency;
  if (whole > INT64_MAX / 1000000 || whole < INT64_MIN / 1000000) return whole < 0 ? INT64_MIN : INT64_MAX;
  return ticks / frequency * 1000000 + ticks % frequency * 1000000 / frequency;
}

int64_t ElapsedMicros() {
  g_sampleClock.now = platform::PerformanceCounter();
  return TicksToMicros(g_sampleClock.now - g_sampleClock.last, g_sampleClock.frequency);
}

void RestartClock() {
  g_sampleClock.frequency = platform::PerformanceFrequency();
  g_sampleClock.last = platform::PerformanceCounter();
}

}  // namespace kel
