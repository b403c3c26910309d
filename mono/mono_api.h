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

// Every runtime function kel looks up, once: X(name, return type, parameters). The list
// expands into the table below and into the lookups of BindMono; a name the runtime lacks
// stays null.
#define KEL_MONO_FUNCTIONS(X)                                                                 \
  /* Profiler control. */                                                                     \
  X(mono_profiler_install, void, (MonoProfiler*, ProfileFunc shutdown))                       \
  X(mono_profiler_get_events, uint32_t, ())                                                   \
  X(mono_profiler_set_events, void, (uint32_t))                                               \
  X(mono_profiler_install_gc, void, (GcFunc, GcResizeFunc))                                   \
  X(mono_profiler_install_enter_leave, void, (MethodFunc enter, MethodFunc leave))            \
  X(mono_profiler_install_method_invoke, void, (MethodFunc begin, MethodFunc end))            \
  X(mono_profiler_install_allocation, void, (AllocFunc))                                      \
  /* Naming. */                                                                               \
  X(mono_method_full_name, char*, (MonoMethod*, int32_t signature))                           \
  X(mono_method_get_name, const char*, (MonoMethod*))                                         \
  X(mono_method_get_class, MonoClass*, (MonoMethod*))                                         \
  X(mono_class_get_name, const char*, (MonoClass*))                                           \
  X(mono_class_get_namespace, const char*, (MonoClass*))                                      \
  /* Objects and heap. */                                                                     \
  X(mono_object_get_size, uint32_t, (MonoObject*))                                            \
  X(mono_object_is_alive, int32_t, (MonoObject*))                                             \
  X(mono_gc_collect, void, (int32_t generation))                                              \
  X(mono_gc_max_generation, int32_t, ())                                                      \
  X(mono_gc_get_used_size, int64_t, ())                                                       \
  X(mono_gc_get_heap_size, int64_t, ())                                                       \
  /* Loading and invoking. */                                                                 \
  X(mono_domain_get, MonoDomain*, ())                                                         \
  X(mono_get_root_domain, MonoDomain*, ())                                                    \
  X(mono_domain_assembly_open, MonoAssembly*, (MonoDomain*, const char* name))                \
  X(mono_assembly_get_image, MonoImage*, (MonoAssembly*))                                     \
  X(mono_class_from_name, MonoClass*, (MonoImage*, const char* nameSpace, const char* name))  \
  X(mono_class_get_methods, MonoMethod*, (MonoClass*, void** iter))                           \
  X(mono_runtime_invoke, MonoObject*, (MonoMethod*, void* obj, void** params, MonoObject** exc)) \
  X(mono_string_new, MonoString*, (MonoDomain*, const char* text))                            \
  X(mono_get_byte_class, MonoClass*, ())                                                      \
  X(mono_array_new, MonoArray*, (MonoDomain*, MonoClass*, uintptr_t n))                       \
  X(mono_array_addr_with_size, char*, (MonoArray*, int32_t size, uintptr_t index))            \
  /* Presence only. */                                                                        \
  X(mono_stack_walk_no_il, void, ())                                                          \
  /* Looked up, never called. */                                                              \
  X(mono_type_get_full_name, void, ())                                                        \
  X(mono_class_get_method_from_name, void, ())                                                \
  X(mono_class_get_property_from_name, void, ())                                              \
  X(mono_property_get_get_method, void, ())                                                   \
  X(mono_object_new, void, ())                                                                \
  X(mono_add_internal_call, void, ())                                                         \
  X(mono_property_get_value, void, ())                                                        \
  X(mono_string_to_utf8, void, ())                                                            \
  X(mono_compile_method, void, ())                                                            \
  X(mono_lookup_internal_call, void, ())                                                      \
  /* Newer runtimes: GC-unsafe regions around calls from native code, and the exception */   \
  /* leave callback that keeps method stacks in step. */                                      \
  X(mono_threads_enter_gc_unsafe_region, void*, (void** stackdata))                           \
  X(mono_threads_exit_gc_unsafe_region, void, (void* cookie, void** stackdata))               \
  X(mono_profiler_install_exception, void, (ExceptionFunc, MethodFunc, ExceptionClauseFunc))

struct MonoApi {
#define KEL_MONO_ENTRY(name, ret, params) ret(*name) params = nullptr;
  KEL_MONO_FUNCTIONS(KEL_MONO_ENTRY)
#undef KEL_MONO_ENTRY
};

extern MonoApi g_mono;

// Binds the runtime at path once; later calls return true without looking at the path. A
// runtime that is loaded but not started (no root domain yet, for instance a second copy of
// the runtime library in a process that runs another) is not bound: false, nothing of it
// is called, and a later call tries again.
bool BindMono(const char* path);
bool MonoBound();

}  // namespace kel::mono
