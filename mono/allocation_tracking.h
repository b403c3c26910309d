// allocation_tracking.h - callbacks that charge managed allocations to their call paths.
#pragma once
#include "mono/mono_api.h"

namespace kel {
struct ThreadProfile;
}

namespace kel::mono {

// The allocation callback: charges the object to its path in the allocTree and to the cut
// path in the gcTree of the calling thread's profile, and keeps it in the object map.
void AllocationEvent(MonoProfiler*, MonoObject* object, MonoClass* klass);
// Keep the calling thread's managed stack in step with its enters and leaves (the leave
// also serves as the exception leave callback).
void ThreadStackEnter(MonoProfiler*, MonoMethod* method);
void ThreadStackLeave(MonoProfiler*, MonoMethod* method);
// Removes the objects a collection found dead (allocation tracking mode only). Runs inside
// the collection: a profile whose trees or object map are busy is left for the next one.
void SweepDeadObjects();

// Whether method counts as user code, as first decided for its 32-bit id (cached for good).
bool UserFrameVerdict(uint64_t method);

}  // namespace kel::mono
