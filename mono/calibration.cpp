// calibration.cpp - learns which methods the managed wrapper's own calls pass through.
#include <cstring>

#include "mono/method_sampling.h"
#include "mono/profiler_record.h"
#include "platform/platform.h"
#include "plugin/settings.h"

namespace kel::mono {

namespace {
MonoClass* FindClass(MonoDomain* domain, const char* assembly, const char* nameSpace, const char* name) {
  MonoAssembly* opened = g_mono.mono_domain_assembly_open(domain, assembly);
  if (!opened) return nullptr;
  MonoImage* image = g_mono.mono_assembly_get_image(opened);
  if (!image) return nullptr;
  return g_mono.mono_class_from_name(image, nameSpace, name);
}

// The first method of klass whose full name with signature begins with prefix.
MonoMethod* FindMethod(MonoClass* klass, const char* prefix) {
  const size_t length = std::strlen(prefix);
  void* iter = nullptr;
  while (MonoMethod* method = g_mono.mono_class_get_methods(klass, &iter)) {
    const char* name = g_mono.mono_method_full_name(method, 1);
    if (name && std::strncmp(name, prefix, length) == 0) return method;
  }
  return nullptr;
}

void Invoke(MonoMethod* method, void** args) {
  if (method) g_mono.mono_runtime_invoke(method, nullptr, args, nullptr);
}

// Every name the calibration calls; without one of them it does not run.
bool CanCalibrate() {
  const MonoApi& m = g_mono;
  return (m.mono_domain_get || m.mono_get_root_domain) && m.mono_domain_assembly_open && m.mono_assembly_get_image &&
         m.mono_class_from_name && m.mono_class_get_methods && m.mono_method_full_name && m.mono_runtime_invoke &&
         m.mono_string_new;
}
}  // namespace

void CalibrationEnter(MonoProfiler* record, MonoMethod* method) {
  if (record && method && platform::CurrentThreadId() == MainThread())
    ignoredMethods.Insert(uint64_t(reinterpret_cast<uintptr_t>(method)));
}

void CalibrationLeave(MonoProfiler*, MonoMethod*) {}

void RunCalibration() {
  if (!CanCalibrate()) return;
  GcUnsafeRegion region;
  MonoDomain* domain = g_mono.mono_domain_get ? g_mono.mono_domain_get() : nullptr;
  if (!domain && g_mono.mono_get_root_domain) domain = g_mono.mono_get_root_domain();
  if (!domain) return;

  if (MonoClass* engine = FindClass(domain, "KELWrapper_Windows", "", "KELEngine")) {
    MonoMethod* push = FindMethod(engine, "KELEngine:PushSample (");
    MonoMethod* pop = FindMethod(engine, "KELEngine:PopSample (");
    if (push) ignoredMethods.Insert(uint64_t(reinterpret_cast<uintptr_t>(push)));
    if (pop) ignoredMethods.Insert(uint64_t(reinterpret_cast<uintptr_t>(pop)));
    void* pushArgs[1] = {g_mono.mono_string_new(domain, "-")};
    Invoke(push, pushArgs);
    Invoke(pop, nullptr);
  }

  if (MonoClass* callBack = FindClass(domain, "KelCallBack", "KelCallBack", "Profiler"))
    Invoke(FindMethod(callBack, "KelCallBack.Profiler:CheckAllApi ("), nullptr);
}

}  // namespace kel::mono
