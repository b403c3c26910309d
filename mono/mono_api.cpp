// mono_api.cpp - binds the game's Mono runtime by path and looks its functions up by name.
#include "mono/mono_api.h"

#include <atomic>

#include "mono/method_names.h"
#include "platform/platform.h"
#include "plugin/settings.h"

namespace kel::mono {

MonoApi g_mono;

namespace {
std::atomic<bool> g_bound{false};

// Core names method nodes through the table above from the library's load on, so the hooks
// are set beside it: whatever reads the table has them.
[[maybe_unused]] const bool g_methodHooksSet = SetMethodHooks();

template <typename Fn> void Find(void* library, Fn& entry, const char* name) {
  entry = reinterpret_cast<Fn>(platform::FindSymbol(library, name));
}

// A runtime that has not been started yet has no root domain; calls into it abort there.
bool IsLive(const MonoApi& api) { return !api.mono_get_root_domain || api.mono_get_root_domain(); }

}  // namespace

bool BindMono(const char* path) {
  if (g_bound.load(std::memory_order_acquire)) return true;
  void* library = platform::LoadLibraryUtf8(path);
  if (!library) return false;

  MonoApi api;
#define KEL_MONO_FIND(name, ret, params) Find(library, api.name, #name);
  KEL_MONO_FUNCTIONS(KEL_MONO_FIND)
#undef KEL_MONO_FIND
  if (!IsLive(api)) return false;
  g_mono = api;

  if (!g_mono.mono_profiler_install_method_invoke && g_mono.mono_profiler_install_enter_leave)
    enterLeaveMode.store(true, std::memory_order_relaxed);
  g_bound.store(true, std::memory_order_release);
  return true;
}

bool MonoBound() { return g_bound.load(std::memory_order_acquire); }

}  // namespace kel::mono
