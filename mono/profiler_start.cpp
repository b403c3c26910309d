// profiler_start.cpp - StartProfilerOn, MonoEnterLeave and AddFilter.
#include "core/frame_rate_clock.h"
#include "core/sample_clock.h"
#include "core/user_filters.h"
#include "mono/allocation_tracking.h"
#include "mono/calibration.h"
#include "mono/method_sampling.h"
#include "mono/profiler_record.h"
#include "platform/platform.h"
#include "plugin/exports.h"
#include "plugin/settings.h"

namespace kel::mono {
namespace {

// Allocation tracking keeps per-thread managed stacks with the enter/leave pair.
void InstallAllocationCallbacks() {
  if (g_mono.mono_profiler_install_allocation) g_mono.mono_profiler_install_allocation(AllocationEvent);
  InstallEnterLeave(NoOpMethod, NoOpMethod);
  // This must run before InstallMethodCallbacks: when both kinds of profiling are requested, that
  // call puts MethodEnter and MethodLeave in place of these no-ops.
  if (g_mono.mono_profiler_install_method_invoke) g_mono.mono_profiler_install_method_invoke(NoOpMethod, NoOpMethod);
  InstallEnterLeave(ThreadStackEnter, ThreadStackLeave);
}

// Method timing: invoke begin/end where the runtime has them, else enter/leave.
void InstallMethodCallbacks(bool canInstall) {
  RestartClock();
  if (g_mono.mono_profiler_install_method_invoke) {
    if (canInstall) g_mono.mono_profiler_install_method_invoke(MethodEnter, MethodLeave);
    // The mode is set even when canInstall is false, since EventMask and MonoEnterLeave read it
    // either way.
    enterLeaveMode.store(false, std::memory_order_relaxed);
  } else if (g_mono.mono_profiler_install_enter_leave) {
    enterLeaveMode.store(true, std::memory_order_relaxed);
    if (canInstall) InstallEnterLeave(MethodEnter, MethodLeave);
  }
  if (enterLeaveMode.load(std::memory_order_relaxed)) skipWrappers = true;
}

uint32_t EventMask(bool allocations, bool methods) {
  // Starting from the runtime's current mask keeps bits that kel does not manage.
  uint32_t mask = g_mono.mono_profiler_get_events ? g_mono.mono_profiler_get_events() : kProfileAllocations | kProfileGc;
  // Both method bits are cleared first so that a restart with other options drops the old choice.
  // From 0x180, allocations alone give 0x1180, and methods alone in invoke mode give 0x10180.
  mask &= ~(kProfileEnterLeave | kProfileMethodEvents);
  if (allocations) mask |= kProfileEnterLeave | kProfileAllocations;
  if (methods && !MethodEventsOff())
    mask |= enterLeaveMode.load(std::memory_order_relaxed) ? kProfileEnterLeave : kProfileMethodEvents;
  return mask;
}

}  // namespace
}  // namespace kel::mono

using namespace kel;
using namespace kel::mono;

KEL_EXPORT int32_t StartProfilerOn(const char* runtimePath, uint8_t allocations, uint8_t methods) {
  if (!runtimePath) return 0;
  mainThreadId.store(platform::CurrentThreadId(), std::memory_order_relaxed);
  // Methods win when both flags are set, though the allocation callbacks are still installed
  // below.
  const int32_t mode = methods ? kProfilingMethods : allocations ? kProfilingAllocations : kProfilingOff;
  profilingMode.store(mode, std::memory_order_relaxed);
  // The thread id and mode stay stored after a failed bind, but g_started is not set.
  if (!BindMono(runtimePath)) return 0;

  // Without the record the runtime has no profiler for the install calls to act on.
  InstallProfilerRecord();
  const bool canInstall = ProfilerRecordInstalled();
  if (canInstall && (allocations || methods) && g_mono.mono_profiler_install_gc)
    g_mono.mono_profiler_install_gc(GcEvent, NoOpGcResize);
  if (canInstall && allocations) InstallAllocationCallbacks();
  StartFrameRateClock();
  if (methods) InstallMethodCallbacks(canInstall);

  // Computed after InstallMethodCallbacks, which settles the enterLeaveMode that EventMask reads.
  const uint32_t mask = EventMask(allocations, methods);
  methodEventsWanted = methods && !MethodEventsOff();
  if (g_mono.mono_profiler_set_events) g_mono.mono_profiler_set_events(mask);

  // Calibration borrows the enter/leave pair, so it runs after the mask has asked for those events
  // and the real pair goes back afterwards. In invoke mode it is skipped.
  if (canInstall && methods && enterLeaveMode.load(std::memory_order_relaxed) && !MethodEventsOff() &&
      g_mono.mono_profiler_install_enter_leave) {
    InstallEnterLeave(CalibrationEnter, CalibrationLeave);
    RunCalibration();
    InstallEnterLeave(MethodEnter, MethodLeave);
  }

  // Set last, so that code which sees the flag with acquire ordering also sees the setup above.
  g_started.store(true, std::memory_order_release);
  return 1;
}

KEL_EXPORT bool MonoEnterLeave() { return enterLeaveMode.load(std::memory_order_relaxed); }

KEL_EXPORT void AddFilter(const char* text, int32_t kind) {
  // Filters sent before a successful start are dropped, not queued. The range test relies on
  // kNamespaceInclude and kNamespaceExclude being the lowest and highest kinds.
  if (!Started() || kind < kNamespaceInclude || kind > kNamespaceExclude) return;
  AddFilterEntry(kind, text);
}
