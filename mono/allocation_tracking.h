// allocation_tracking.h - callbacks that charge managed allocations to their call paths.
#pragma once
#include "mono/mono_api.h"

namespace kel::mono {

void AllocationEvent(MonoProfiler*, MonoObject* object, MonoClass* klass);
// Keep the calling thread's managed stack in step with its enters and leaves.
void ThreadStackEnter(MonoProfiler*, MonoMethod* method);
void ThreadStackLeave(MonoProfiler*, MonoMethod* method);
// Removes the objects a collection found dead (allocation tracking mode only).
void SweepDeadObjects();

}  // namespace kel::mono
