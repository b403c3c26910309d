// bootstrap.cpp - hook_entry, PreLoad and the callbacks that load the wrapper into the game.
#include "mono/bootstrap.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "mono/managed_lookup.h"
#include "mono/profiler_record.h"
#include "plugin/exports.h"
#include "plugin/settings.h"

namespace kel::mono {

std::atomic<bool> wrapperLoaded{false};

const char* WrapperAssemblyPath() {
  const char* path = std::getenv("KEL_WRAPPER_ASSEMBLY");
  return path && *path ? path : "KELWrapper_Windows.dll";
}

namespace {

// Script message methods whose first entry brings the wrapper in.
const char* const kTriggers[] = {":Update (", ":LateUpdate (", ":Awake (", ":OnEnable (", ":Start ("};

bool IsTrigger(MonoMethod* method) {
  const char* name = g_mono.mono_method_full_name(method, 1);
  if (!name) return false;
  for (const char* trigger : kTriggers)
    if (std::strstr(name, trigger)) return true;
  return false;
}

// The event mask with enter/leave and method events added.
void AskForMethodEvents() {
  uint32_t mask = g_mono.mono_profiler_get_events ? g_mono.mono_profiler_get_events() : kProfileAllocations | kProfileGc;
  mask |= kProfileEnterLeave | kProfileMethodEvents;
  if (g_mono.mono_profiler_set_events) g_mono.mono_profiler_set_events(mask);
}

// The whole file, or false when it cannot be opened or read.
bool ReadFile(const char* path, std::vector<char>* bytes) {
  FILE* f = std::fopen(path, "rb");
  if (!f) return false;
  bool ok = std::fseek(f, 0, SEEK_END) == 0;
  const long size = ok ? std::ftell(f) : -1;
  ok = size > 0 && std::fseek(f, 0, SEEK_SET) == 0;
  if (ok) {
    bytes->resize(size_t(size));
    ok = std::fread(bytes->data(), 1, bytes->size(), f) == bytes->size();
  }
  std::fclose(f);
  return ok;
}

bool HaveLoaderApi() {
  const MonoApi& m = g_mono;
  return HaveLookupApi() && m.mono_runtime_invoke && m.mono_get_byte_class && m.mono_array_new &&
         m.mono_array_addr_with_size;
}

// Loads the wrapper from its file through the game's own Assembly.Load(byte[]) and runs
// its static initializer. Any missing piece ends the load quietly. An exception slot is
// passed so that a bad file or a throwing initializer cannot unwind through this callback.
void LoadWrapper() {
  if (!HaveLoaderApi()) return;
  MonoDomain* domain = CurrentDomain();
  if (!domain) return;
  MonoMethod* load = FindMethod(FindClass(domain, "mscorlib", "System.Reflection", "Assembly"),
                                "System.Reflection.Assembly:Load (byte[])");
  if (!load) return;
  g_mono.mono_domain_assembly_open(domain, "UnityEngine");

  std::vector<char> file;
  if (!ReadFile(WrapperAssemblyPath(), &file)) return;
  MonoArray* bytes = g_mono.mono_array_new(domain, g_mono.mono_get_byte_class(), file.size());
  char* data = bytes ? g_mono.mono_array_addr_with_size(bytes, 1, 0) : nullptr;
  if (!data) return;
  std::memcpy(data, file.data(), file.size());
  void* args[1] = {bytes};
  MonoObject* exception = nullptr;
  g_mono.mono_runtime_invoke(load, nullptr, args, &exception);
  if (exception) return;

  MonoMethod* init = FindMethod(FindClass(domain, "KELWrapper_Windows", "", "KELEngine"), "KELEngine:StaticInit ()");
  if (init) g_mono.mono_runtime_invoke(init, nullptr, nullptr, &exception);
}

}  // namespace

void BootstrapEnter(MonoProfiler*, MonoMethod* method) {
  // After the load nothing is looked at; before it, every entry is a name test.
  if (wrapperLoaded.load(std::memory_order_acquire) || !method || !g_mono.mono_method_full_name) return;
  if (!IsTrigger(method)) return;
  if (wrapperLoaded.exchange(true, std::memory_order_acq_rel)) return;
  LoadWrapper();
}

void BootstrapLeave(MonoProfiler*, MonoMethod*) {
  if (!wrapperLoaded.load(std::memory_order_acquire)) return;
  // Once the wrapper has started profiling, the callbacks in place are the profiler's own.
  if (Started()) return;
  if (g_mono.mono_profiler_install_method_invoke) g_mono.mono_profiler_install_method_invoke(NoOpMethod, NoOpMethod);
  if (g_mono.mono_profiler_install_enter_leave) g_mono.mono_profiler_install_enter_leave(NoOpMethod, NoOpMethod);
}

}  // namespace kel::mono

using namespace kel::mono;

KEL_EXPORT bool hook_entry(const char* runtimePath) {
  if (!BindMono(runtimePath)) return false;
  InstallProfilerRecord();
  AskForMethodEvents();
  if (g_mono.mono_profiler_install_method_invoke)
    g_mono.mono_profiler_install_method_invoke(BootstrapEnter, BootstrapLeave);
  else if (g_mono.mono_profiler_install_enter_leave)
    g_mono.mono_profiler_install_enter_leave(BootstrapEnter, BootstrapLeave);
  else
    return false;
  return true;
}

KEL_EXPORT bool PreLoad(const char* runtimePath) {
  const bool ok = BindMono(runtimePath);
  if (ok && kel::enterLeaveMode.load(std::memory_order_relaxed)) {
    InstallProfilerRecord();
    AskForMethodEvents();
  }
  return ok;
}
