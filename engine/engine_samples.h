// engine_samples.h - what other subsystems use of the engine samples.
#pragma once
#include <cstdint>
#include <set>

#include "core/name_registry.h"
#include "core/thread_profile.h"

namespace kel {

// Slots of the sample-index table: indices 0 .. kSampleIdSlots - 1 can be pushed.
constexpr int32_t kSampleIdSlots = 0x20000;

// The name id of a sample index ("%u" of it), made on first use; 0 outside the table.
NameId SampleIndexId(int32_t index);
// Closes the cursor node of the CPU tree; method is a managed method handle, or 0 for a pop.
void LeaveCurrent(ThreadProfile* profile, uint64_t method);
// Whether key is a registered sample (false before the first RegisterSample).
bool IsRegisteredSampleKey(uint64_t key);
// Frame end: flags the collected sample indices in the caller's mask buffer.
void DrainSampleMask();

extern std::set<uint64_t> hotMethods;
extern uint32_t engineSampleDepth;

}  // namespace kel
