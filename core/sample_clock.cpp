// sample_clock.cpp - the clock that charges time to the current CPU-tree node.
#include "core/sample_clock.h"

#include <cstdint>

#include "platform/platform.h"

namespace kel {

// Started at load, so that an interval read before the first restart is still sensible.
SampleClock g_sampleClock{platform::PerformanceCounter(), 0, platform::PerformanceFrequency()};

namespace {
// (a * b) >> shift, low 64 bits, for 0 < shift < 64.
inline uint64_t MulShift(uint64_t a, uint64_t b, uint32_t shift) {
#if defined(__SIZEOF_INT128__)
  return uint64_t((unsigned __int128)a * b >> shift);
#else
  const uint64_t aLo = uint32_t(a), aHi = a >> 32, bLo = uint32_t(b), bHi = b >> 32;
  const uint64_t ll = aLo * bLo, lh = aLo * bHi, hl = aHi * bLo, hh = aHi * bHi;
  const uint64_t mid = (ll >> 32) + uint32_t(lh) + uint32_t(hl);
  const uint64_t lo = (mid << 32) | uint32_t(ll);
  const uint64_t hi = hh + (lh >> 32) + (hl >> 32) + (mid >> 32);
  return (lo >> shift) | (hi << (64 - shift));
#endif
}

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
  return MulShift(uint64_t(ticks), c.scale, c.shift);
}

Interval ElapsedInterval() {
  g_sampleClock.now = platform::PerformanceCounter();
  return TicksToInterval(g_sampleClock.now - g_sampleClock.last);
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
