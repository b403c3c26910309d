// sample_clock.h - the clock that charges time to the current CPU-tree node.
#pragma once
#include <cstdint>

#include "platform/platform.h"

namespace kel {

// A span of time in units of 2^-32 microsecond: whole microseconds (modulo 2^32) in the
// high half, the part of a microsecond below it. Nodes add the whole part to their time
// counter and keep the rest, so no time is lost to rounding however short the calls are.
using Interval = uint64_t;

struct SampleClock {
  int64_t last = 0;       // tick of the last event
  int64_t now = 0;        // tick just read
  int64_t frequency = 1;  // ticks per second
  // ticks * scale >> shift is the span in Interval units; made for scaleFrequency.
  uint64_t scale = 0;
  uint32_t shift = 0;
  int64_t scaleFrequency = 0;
};

extern SampleClock g_sampleClock;

// ticks * 1000000 / frequency without overflow, truncated toward zero (0 for no frequency).
int64_t TicksToMicros(int64_t ticks, int64_t frequency);
// ticks as an Interval at the clock's frequency (0 for no time or a counter that went back).
Interval TicksToInterval(int64_t ticks);
// Reads the counter; (now - last) * 1000000 / frequency, the whole microseconds only.
int64_t ElapsedMicros();

namespace detail {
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
}  // namespace detail

// Reads the counter; the span since the last restart as an Interval. Every event of the
// CPU tree pays this and RestartClock, so both are inline.
inline Interval ElapsedInterval() {
  SampleClock& c = g_sampleClock;
  c.now = platform::PerformanceCounter();
  const int64_t ticks = c.now - c.last;
  if (ticks > 0 && c.scaleFrequency == c.frequency) return detail::MulShift(uint64_t(ticks), c.scale, c.shift);
  return TicksToInterval(ticks);
}
// Re-reads the frequency and restarts the interval at the current counter.
inline void RestartClock() {
  g_sampleClock.frequency = platform::PerformanceFrequency();
  g_sampleClock.last = platform::PerformanceCounter();
}

inline uint32_t WholeMicros(Interval t) { return uint32_t(t >> 32); }

}  // namespace kel
