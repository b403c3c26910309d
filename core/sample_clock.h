// sample_clock.h - the clock that charges time to the current CPU-tree node.
#pragma once
#include <cstdint>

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
// Reads the counter; the span since the last restart as an Interval.
Interval ElapsedInterval();
// Reads the counter; (now - last) * 1000000 / frequency, the whole microseconds only.
int64_t ElapsedMicros();
// Re-reads the frequency and restarts the interval at the current counter.
void RestartClock();

inline uint32_t WholeMicros(Interval t) { return uint32_t(t >> 32); }

}  // namespace kel
