// allocation_tracking.cpp - charges managed allocations to their call paths (placeholder).
#include "mono/allocation_tracking.h"

namespace kel::mono {

void AllocationEvent(MonoProfiler*, MonoObject*, MonoClass*) {}
void ThreadStackEnter(MonoProfiler*, MonoMethod*) {}
void ThreadStackLeave(MonoProfiler*, MonoMethod*) {}
void SweepDeadObjects() {}

}  // namespace kel::mono
