// frame_rate_clock.h - where the frame end's current frame-rate interval began.
#pragma once
#include <cstdint>

namespace kel {

// Counter tick and frequency at the start of the interval; taken at load too, so a start
// without StartProfilerOn still measures a sensible interval.
struct FrameRateClock {
  int64_t startTick;
  int64_t frequency;
};
extern FrameRateClock g_frameRateClock;

// Starts the next interval: at StartProfilerOn, and after each frame-rate figure.
void StartFrameRateClock();

}  // namespace kel
