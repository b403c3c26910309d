// cpu_profile_mode.cpp - WinProfileCPU: how managed method events are filtered, or switched off.
#include "mono/mono_api.h"
#include "mono/profiler_record.h"
#include "plugin/exports.h"
#include "plugin/settings.h"

KEL_EXPORT void WinProfileCPU(int32_t mode) {
  using namespace kel::mono;
  kel::cpuProfileMode = mode;
  if (mode != kel::kCpuMethodsOff) return;
  // Switch method events off; callbacks that do nothing, never a null pair.
  if (g_mono.mono_profiler_get_events && g_mono.mono_profiler_set_events)
    g_mono.mono_profiler_set_events(g_mono.mono_profiler_get_events() & ~(kProfileEnterLeave | kProfileMethodEvents));
  if (g_mono.mono_profiler_install_method_invoke) g_mono.mono_profiler_install_method_invoke(NoOpMethod, NoOpMethod);
  InstallEnterLeave(NoOpMethod, NoOpMethod);  // also the exception-leave callback
}
