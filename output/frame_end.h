// frame_end.h - the frame end's clock shared with the start of profiling.
#pragma once

namespace kel {

// Set by StartProfilerOn: the start of the first frame-rate interval.
void StartFrameRateClock();

}  // namespace kel
