// engine_samples.h - samples the game pushes and pops by name or index, and LeaveCurrent.
#pragma once
#include <cstdint>
#include <set>

#include "core/forever.h"
#include "core/name_registry.h"
#include "core/thread_profile.h"

namespace kel {

// Slots of the sample-index table: indices 0 .. kSampleIdSlots - 1 can be pushed.
constexpr int32_t kSampleIdSlots = 0x20000;

// The name id of a sample index ("%u" of it), made on first use; 0 outside the table.
NameId SampleIndexId(int32_t index);
// Closes the cursor node of the CPU tree; method is a managed method handle, or 0 for a pop.
void LeaveCurrent(ThreadProfile* profile, uint64_t method);

extern Forever<std::set<uint64_t>> hotMethods;
extern uint32_t engineSampleDepth;

}  // namespace kel
