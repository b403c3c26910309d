// mono_binding.cpp - binds the game's Mono runtime by path and looks its functions up by name.
#include <atomic>

#include "mono/mono_api.h"
#include "platform/platform.h"
#include "plugin/settings.h"

namespace kel::mono {

// Loads the runtime library, looks its functions up by symbol name and publishes the result as one
// table. BindMono fills a local table, copies it to g_mono, notes whether method timing has to use
// enter/leave, and only then raises g_bound, the flag that MonoBound and repeat calls read. An
// entry whose symbol is not found stays null, so each use has to test its pointer first.
MonoApi g_mono = {};

namespace {
std::atomic<bool> g_bound{false};

template <typename Fn> void Find(void* library, Fn& entry, const char* name) {
  // The cast takes its type from the table entry, so nothing checks that the declared signature
  // matches the library's function; a wrong one compiles and fails only when called.
  entry = reinterpret_cast<Fn>(platform::FindSymbol(library, name));
}
}  // namespace

// One token gives both the member and the symbol string, so the two cannot drift apart. It expects
// locals called library and api.
#define KEL_FIND(name) Find(library, api.name, #name)

bool BindMono(const char* path) {
  if (g_bound.load(std::memory_order_acquire)) return true;
  void* library = platform::LoadLibraryUtf8(path);
  // g_bound is still false here, so a later call may try again, even with another path.
  if (!library) return false;

  MonoApi api = {};
  KEL_FIND(mono_profiler_install);
  KEL_FIND(mono_profiler_get_events);
  KEL_FIND(mono_profiler_set_events);
  KEL_FIND(mono_profiler_install_gc);
  KEL_FIND(mono_profiler_install_enter_leave);
  KEL_FIND(mono_profiler_install_method_invoke);
  KEL_FIND(mono_profiler_install_allocation);
  KEL_FIND(mono_method_full_name);
  KEL_FIND(mono_method_get_name);
  KEL_FIND(mono_method_get_class);
  KEL_FIND(mono_class_get_name);
  KEL_FIND(mono_class_get_namespace);
  KEL_FIND(mono_object_get_size);
  KEL_FIND(mono_object_is_alive);
  KEL_FIND(mono_gc_collect);
  KEL_FIND(mono_gc_max_generation);
  KEL_FIND(mono_gc_get_used_size);
  KEL_FIND(mono_gc_get_heap_size);
  KEL_FIND(mono_domain_get);
  KEL_FIND(mono_get_root_domain);
  KEL_FIND(mono_domain_assembly_open);
  KEL_FIND(mono_assembly_get_image);
  KEL_FIND(mono_class_from_name);
  KEL_FIND(mono_class_get_methods);
  KEL_FIND(mono_runtime_invoke);
  KEL_FIND(mono_string_new);
  KEL_FIND(mono_get_byte_class);
  KEL_FIND(mono_array_new);
  KEL_FIND(mono_array_addr_with_size);
  KEL_FIND(mono_stack_walk_no_il);
  KEL_FIND(mono_type_get_full_name);
  KEL_FIND(mono_class_get_method_from_name);
  KEL_FIND(mono_class_get_property_from_name);
  KEL_FIND(mono_property_get_get_method);
  KEL_FIND(mono_object_new);
  KEL_FIND(mono_add_internal_call);
  KEL_FIND(mono_property_get_value);
  KEL_FIND(mono_string_to_utf8);
  KEL_FIND(mono_compile_method);
  KEL_FIND(mono_lookup_internal_call);
  KEL_FIND(mono_threads_enter_gc_unsafe_region);
  KEL_FIND(mono_threads_exit_gc_unsafe_region);
  KEL_FIND(mono_profiler_install_exception);
  g_mono = api;

  // Enter/leave is the fallback for a runtime without invoke callbacks. With neither, the mode
  // keeps its earlier value.
  if (!g_mono.mono_profiler_install_method_invoke && g_mono.mono_profiler_install_enter_leave)
    enterLeaveMode.store(true, std::memory_order_relaxed);
  // This release store pairs with the acquire loads: a thread that reads true also sees the filled
  // g_mono.
  g_bound.store(true, std::memory_order_release);
  return true;
}

#undef KEL_FIND

bool MonoBound() { return g_bound.load(std::memory_order_acquire); }

}  // namespace kel::mono
