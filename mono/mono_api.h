// mono_api.h - the game's Mono embedding API, bound by name at run time.
#pragma once
#include <cstdint>

namespace kel::mono {

// Opaque runtime types.
struct MonoProfiler;
struct MonoMethod;
struct MonoClass;
struct MonoObject;
struct MonoDomain;
struct MonoAssembly;
struct MonoImage;
struct MonoString;
struct MonoArray;

using ProfileFunc = void (*)(MonoProfiler*);
using MethodFunc = void (*)(MonoProfiler*, MonoMethod*);
using GcFunc = void (*)(MonoProfiler*, int32_t event, int32_t generation);
using GcResizeFunc = void (*)(MonoProfiler*, int64_t newSize);
using AllocFunc = void (*)(MonoProfiler*, MonoObject*, MonoClass*);
using ExceptionFunc = void (*)(MonoProfiler*, MonoObject*);
using ExceptionClauseFunc = void (*)(MonoProfiler*, MonoMethod*, int32_t clauseType, int32_t clauseNum);

// Event mask bits of the older profiler interface.
constexpr uint32_t kProfileAllocations = 0x80;
constexpr uint32_t kProfileGc = 0x100;
constexpr uint32_t kProfileEnterLeave = 0x1000;
constexpr uint32_t kProfileMethodEvents = 0x10000;

// GC events.
constexpr int32_t kGcEventStart = 0;
constexpr int32_t kGcEventMarkEnd = 2;
constexpr int32_t kGcEventEnd = 5;
constexpr int32_t kGcEventPostStartWorldUnlocked = 11;

// One entry per runtime function; a name the runtime lacks stays null.
struct MonoApi {
  // Profiler control.
  void (*mono_profiler_install)(MonoProfiler*, ProfileFunc shutdown);
  uint32_t (*mono_profiler_get_events)();
  void (*mono_profiler_set_events)(uint32_t);
  void (*mono_profiler_install_gc)(GcFunc, GcResizeFunc);
  void (*mono_profiler_install_enter_leave)(MethodFunc enter, MethodFunc leave);
  void (*mono_profiler_install_method_invoke)(MethodFunc begin, MethodFunc end);
  void (*mono_profiler_install_allocation)(AllocFunc);
  // Naming.
  char* (*mono_method_full_name)(MonoMethod*, int32_t signature);
  const char* (*mono_method_get_name)(MonoMethod*);
  MonoClass* (*mono_method_get_class)(MonoMethod*);
  const char* (*mono_class_get_name)(MonoClass*);
  const char* (*mono_class_get_namespace)(MonoClass*);
  // Objects and heap.
  uint32_t (*mono_object_get_size)(MonoObject*);
  int32_t (*mono_object_is_alive)(MonoObject*);
  void (*mono_gc_collect)(int32_t generation);
  int32_t (*mono_gc_max_generation)();
  int64_t (*mono_gc_get_used_size)();
  int64_t (*mono_gc_get_heap_size)();
  // Loading and invoking.
  MonoDomain* (*mono_domain_get)();
  MonoDomain* (*mono_get_root_domain)();
  MonoAssembly* (*mono_domain_assembly_open)(MonoDomain*, const char* name);
  MonoImage* (*mono_assembly_get_image)(MonoAssembly*);
  MonoClass* (*mono_class_from_name)(MonoImage*, const char* nameSpace, const char* name);
  MonoMethod* (*mono_class_get_methods)(MonoClass*, void** iter);
  MonoObject* (*mono_runtime_invoke)(MonoMethod*, void* obj, void** params, MonoObject** exc);
  MonoString* (*mono_string_new)(MonoDomain*, const char* text);
  MonoClass* (*mono_get_byte_class)();
  MonoArray* (*mono_array_new)(MonoDomain*, MonoClass*, uintptr_t n);
  char* (*mono_array_addr_with_size)(MonoArray*, int32_t size, uintptr_t index);
  // Presence only.
  void* mono_stack_walk_no_il;
  // Looked up, never called.
  void* mono_type_get_full_name;
  void* mono_class_get_method_from_name;
  void* mono_class_get_property_from_name;
  void* mono_property_get_get_method;
  void* mono_object_new;
  void* mono_add_internal_call;
  void* mono_property_get_value;
  void* mono_string_to_utf8;
  void* mono_compile_method;
  void* mono_lookup_internal_call;
  // Newer runtimes: GC-unsafe regions around calls from native code, and the
  // exception leave callback that keeps method stacks in step.
  void* (*mono_threads_enter_gc_unsafe_region)(void** stackdata);
  void (*mono_threads_exit_gc_unsafe_region)(void* cookie, void** stackdata);
  void (*mono_profiler_install_exception)(ExceptionFunc, MethodFunc, ExceptionClauseFunc);
};

extern MonoApi g_mono;

// Binds the runtime at path once; later calls return true without looking at the path.
bool BindMono(const char* path);
bool MonoBound();

}  // namespace kel::mono
