// method_sampling.h - managed method events turned into the main thread's CPU tree.
#pragma once
#include <cstdint>

#include "mono/mono_api.h"

namespace kel::mono {

// Runtime callbacks.
void MethodEnter(MonoProfiler*, MonoMethod* method);
void MethodLeave(MonoProfiler*, MonoMethod* method);
void GcEvent(MonoProfiler*, int32_t event, int32_t generation);

// Per depth of accepted managed entries: whether the entry there was skipped. Entry 0 is
// unused; entries at depth kDepthSkipSize or deeper are all treated as skipped.
constexpr uint32_t kDepthSkipSize = 50000;
extern uint8_t depthSkip[kDepthSkipSize];
// Depth at which a hot method was last entered in CPU profile mode 1; 0 = none.
extern uint32_t hotDepth;
// Whether the event mask last given to the runtime asks for method events. Runtimes that
// ignore the mask keep calling, so the callbacks drop events while it is off.
extern bool methodEventsWanted;

}  // namespace kel::mono
