// calibration.cpp - learns which methods the managed wrapper's own calls pass through.
#include "mono/calibration.h"

#include "mono/managed_lookup.h"
#include "mono/profiler_record.h"
#include "platform/platform.h"
#include "plugin/settings.h"

namespace kel::mono {

// Collects the methods that the wrapper's own calls run through, by making those calls once while
// the calibration callbacks are installed. RunCalibration finds and invokes them; the enter events
// they cause come back through CalibrationEnter, which fills the set that method sampling later
// filters by.
Forever<MethodSet> ignoredMethods;

namespace {
void Invoke(MonoMethod* method, void** args) {
  if (method) g_mono.mono_runtime_invoke(method, nullptr, args, nullptr);
}
}  // namespace

void CalibrationEnter(MonoProfiler* record, MonoMethod* method) {
  // Other threads' events are dropped: a game method running there meanwhile would otherwise be
  // ignored for good.
  if (record && method && platform::CurrentThreadId() == MainThread())
    ignoredMethods->Insert(uint64_t(reinterpret_cast<uintptr_t>(method)));
}

void CalibrationLeave(MonoProfiler*, MonoMethod*) {}

void RunCalibration() {
  if (!HaveLookupApi() || !g_mono.mono_runtime_invoke || !g_mono.mono_string_new) return;
  GcUnsafeRegion region;
  MonoDomain* domain = CurrentDomain();
  if (!domain) return;

  if (MonoClass* engine = FindClass(domain, "KELWrapper_Windows", "", "KELEngine")) {
    MonoMethod* push = FindMethod(engine, "KELEngine:PushSample (");
    MonoMethod* pop = FindMethod(engine, "KELEngine:PopSample (");
    // Inserted directly, so both are in the set even when no enter event reports them, as when
    // this runs off the main thread.
    if (push) ignoredMethods->Insert(uint64_t(reinterpret_cast<uintptr_t>(push)));
    if (pop) ignoredMethods->Insert(uint64_t(reinterpret_cast<uintptr_t>(pop)));
    void* pushArgs[1] = {g_mono.mono_string_new(domain, "-")};
    Invoke(push, pushArgs);
    Invoke(pop, nullptr);
  }

  if (MonoClass* callBack = FindClass(domain, "KelCallBack", "KelCallBack", "Profiler"))
    Invoke(FindMethod(callBack, "KelCallBack.Profiler:CheckAllApi ("), nullptr);
}

}  // namespace kel::mono
