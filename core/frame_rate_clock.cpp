// frame_rate_clock.cpp - where the frame end's current frame-rate interval began.
#include "core/frame_rate_clock.h"

#include "platform/platform.h"

namespace kel {

FrameRateClock g_frameRateClock = {platform::PerformanceCounter(), platform::PerformanceFrequency()};

void StartFrameRateClock() {
  g_frameRateClock.frequency = platform::PerformanceFrequency();
  g_frameRateClock.startTick = platform::PerformanceCounter();
}

}  // namespace kel
