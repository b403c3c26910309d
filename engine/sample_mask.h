// sample_mask.h - sample indices popped too often in a frame, flagged for the caller.
#pragma once
#include <cstdint>
#include <set>

#include "core/forever.h"

namespace kel {

// Collected during the frame; emptied into the caller's buffer at frame end.
extern Forever<std::set<int32_t>> sampleMaskIds;

inline void CollectMaskIndex(int32_t index) { sampleMaskIds->insert(index); }
// Frame end: flags the collected sample indices in the caller's mask buffer.
void DrainSampleMask();

}  // namespace kel
