// sample_clock.cpp - the clock that charges time to the current CPU-tree node.
#include "core/sample_clock.h"

#include <cstdint>

#include "platform/platform.h"

namespace kel {

// Started at load, so that an interval read before the first restart is still sensible.
SampleClock g_sampleClock{platform::PerformanceCounter(), 0, platform::PerformanceFrequency()};

namespace {
// scale = floor(10^6 * 2^s / frequency) with s as large as 64 bits allow; shift = s - 32.
// Exact long division, done only when the frequency changes.
void MakeScale(SampleClock& c) {
  const uint64_t f = uint64_t(c.frequency);
  uint64_t q = 1000000 / f, r = 1000000 % f;
  uint32_t s = 0;
  while (q < (uint64_t(1) << 63) && s < 96) {
    q <<= 1;
    r <<= 1;
    if (r >= f) {
      r -= f;
      q |= 1;
    }
    ++s;
  }
  c.scale = q;
  c.shift = s - 32;
  c.scaleFrequency = c.frequency;
}
}  // namespace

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

Interval TicksToInterval(int64_t ticks) {
  SampleClock& c = g_sampleClock;
  if (ticks <= 0 || c.frequency <= 0 || c.frequency >= (int64_t(1) << 50)) return 0;  // 10^15 Hz: no counter
  if (c.scaleFrequency != c.frequency) MakeScale(c);
  return detail::MulShift(uint64_t(ticks), c.scale, c.shift);
}

int64_t ElapsedMicros() {
  g_sampleClock.now = platform::PerformanceCounter();
  return TicksToMicros(g_sampleClock.now - g_sampleClock.last, g_sampleClock.frequency);
}

}  // namespace kel
