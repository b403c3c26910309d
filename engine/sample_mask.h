// sample_mask.h - sample indices popped too often in a frame, flagged for the caller.
#pragma once
#include <cstdint>
#include <set>

namespace kel {

// Collected during the frame; emptied into the caller's buffer at frame end.
extern std::set<int32_t> sampleMaskIds;

inline void CollectMaskIndex(int32_t index) { sampleMaskIds.insert(index); }

}  // namespace kel
