// sample_clock.h - the clock that charges time to the current CPU-tree node.
#pragma once
#include <cstdint>

namespace kel {

struct SampleClock {
  int64_t last = 0;       // tick of the last event
  int64_t now = 0;        // tick just read
  int64_t frequency = 1;  // ticks per second
};

extern SampleClock g_sampleClock;

// ticks * 1000000 / frequency without overflow, truncated toward zero (0 for no frequency).
int64_t TicksToMicros(int64_t ticks, int64_t frequency);
// Reads the counter; (now - last) * 1000000 / frequency.
int64_t ElapsedMicros();
// Re-reads the frequency and restarts the interval at the current counter.
void RestartClock();

}  // namespace kel
