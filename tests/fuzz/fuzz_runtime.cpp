// fuzz_runtime.cpp - a stand-in Mono runtime library for the export fuzzer: every function kel
// binds, answering from plain structs, with names that are hostile on purpose.
#include "fuzz_runtime.h"

#include <cstring>
#include <string>

// Gives each function an unmangled name, which dlsym needs to find it, and keeps it exported even
// if the library is built with hidden visibility.
#define FUZZ_EXPORT extern "C" __attribute__((visibility("default")))

using namespace kel::fuzz;

namespace {
// The state behind every answer: the install functions store callbacks here, fuzz_raise plays them
// back, and the fuzzer edits the objects directly through the pointer from fuzz_runtime. It is
// defined before g_setup, whose constructor fills it.
FuzzRuntime g_runtime;
// Only the addresses of these matter; they serve as opaque non-null handles.
int g_domain, g_assembly, g_image, g_array[64];
char* g_arrayBytes = nullptr;

const std::string& LongName() {
  static const std::string text(4100, 'M');
  return text;
}

// Fills the pools while the library loads, so they are complete before dlopen returns.
struct Setup {
  Setup() {
    static const char* spaces[kClasses] = {"Game", "", "UnityEngine", "Game.AI", "%s%n%x", "\xff\xfe"};
    static const char* names[kClasses] = {"Player", "KELEngine", "MonoBehaviour", "Brain", "Fmt", "Bad"};
    static const char* methods[kMethods] = {
        "Update", "StaticInit", "PushSample", "PopSample", "CheckAllApi", "Think", "", "%s%s%s%n",
        "line\r\nbreak", "\xc3\x28", nullptr, "Render", "a", "b", "c", "d", "e", "f", "g", "h", "i",
        "(wrapper managed-to-native) KELEngine:KELEnginePushSample", "Tick", "Dispose"};
    // Static, because the methods keep pointers into these strings.
    static std::string full[kMethods];
    for (int i = 0; i < kClasses; ++i) g_runtime.classes[i] = {spaces[i], names[i]};
    for (int i = 0; i < kMethods; ++i) {
      // Classes take methods in turn, so class 1 owns methods 1, 7, 13 and 19.
      FuzzClass* k = &g_runtime.classes[i % kClasses];
      // The null entry, method 10, gets the 4100-character name.
      const char* n = methods[i] ? methods[i] : LongName().c_str();
      // Entry 21 is already a full name and is used unchanged. Others are composed, with the dot
      // dropped for an empty namespace: method 0 is "Game.Player:Update ()" and method 1 is
      // "KELEngine:StaticInit ()".
      if (i == 21) full[i] = n;
      else full[i] = std::string(k->nameSpace) + (*k->nameSpace ? "." : "") + k->name + ":" + n + " ()";
      g_runtime.methods[i] = {k, n, full[i].c_str()};
    }
    // Sizes run from 16 to 520 bytes, and each object starts alive.
    for (int i = 0; i < kObjects; ++i) g_runtime.objects[i] = {uint32_t(16 + 8 * i), 1};
  }
} g_setup;

FuzzMethod* AsMethod(void* m) { return static_cast<FuzzMethod*>(m); }
}  // namespace

FUZZ_EXPORT FuzzRuntime* fuzz_runtime() { return &g_runtime; }

// Calls back synchronously on the caller's thread. An event whose callback is not installed is
// dropped.
FUZZ_EXPORT void fuzz_raise(int kind, void* method, void* object, void* klass, int32_t x, int32_t y) {
  FuzzRuntime& r = g_runtime;
  switch (kind) {
    case 0: if (r.enter) r.enter(r.record, method); break;
    case 1: if (r.leave) r.leave(r.record, method); break;
    case 2: if (r.begin) r.begin(r.record, method); break;
    case 3: if (r.end) r.end(r.record, method); break;
    case 4: if (r.exceptionLeave) r.exceptionLeave(r.record, method); break;
    case 5: if (r.allocation) r.allocation(r.record, object, klass); break;
    default: if (r.gc) r.gc(r.record, x, y); break;
  }
}

FUZZ_EXPORT void mono_profiler_install(void* record, void (*)(void*)) { g_runtime.record = record; }
FUZZ_EXPORT uint32_t mono_profiler_get_events() { return g_runtime.events; }
// The mask is only stored for reading back; fuzz_raise does not consult it, so events arrive
// whatever it holds.
FUZZ_EXPORT void mono_profiler_set_events(uint32_t mask) { g_runtime.events = mask; }
FUZZ_EXPORT void mono_profiler_install_gc(GcFn gc, void*) { g_runtime.gc = gc; }
FUZZ_EXPORT void mono_profiler_install_enter_leave(MethodFn enter, MethodFn leave) {
  g_runtime.enter = enter;
  g_runtime.leave = leave;
}
FUZZ_EXPORT void mono_profiler_install_method_invoke(MethodFn begin, MethodFn end) {
  g_runtime.begin = begin;
  g_runtime.end = end;
}
FUZZ_EXPORT void mono_profiler_install_allocation(AllocFn allocation) { g_runtime.allocation = allocation; }
// Only the middle callback is kept, as no event here uses the other two.
FUZZ_EXPORT void mono_profiler_install_exception(void*, MethodFn leave, void*) { g_runtime.exceptionLeave = leave; }

// The string lives in Setup's static array and is not allocated per call; the cast merely fits the
// signature.
FUZZ_EXPORT char* mono_method_full_name(void* m, int32_t) { return const_cast<char*>(AsMethod(m)->fullName); }
FUZZ_EXPORT const char* mono_method_get_name(void* m) { return AsMethod(m)->name; }
FUZZ_EXPORT void* mono_method_get_class(void* m) { return AsMethod(m)->klass; }
FUZZ_EXPORT const char* mono_class_get_name(void* k) { return static_cast<FuzzClass*>(k)->name; }
FUZZ_EXPORT const char* mono_class_get_namespace(void* k) { return static_cast<FuzzClass*>(k)->nameSpace; }

FUZZ_EXPORT uint32_t mono_object_get_size(void* o) { return static_cast<FuzzObject*>(o)->size; }
FUZZ_EXPORT int32_t mono_object_is_alive(void* o) { return static_cast<FuzzObject*>(o)->alive; }
// Both callbacks run before this returns, and no object's liveness changes.
FUZZ_EXPORT void mono_gc_collect(int32_t generation) {
  if (g_runtime.gc) {
    g_runtime.gc(g_runtime.record, 0, generation);
    g_runtime.gc(g_runtime.record, 5, generation);
  }
}
FUZZ_EXPORT int32_t mono_gc_max_generation() { return 1; }
FUZZ_EXPORT int64_t mono_gc_get_used_size() { return g_runtime.heapUsed; }
FUZZ_EXPORT int64_t mono_gc_get_heap_size() { return g_runtime.heapSize; }

FUZZ_EXPORT void* mono_domain_get() { return &g_domain; }
FUZZ_EXPORT void* mono_get_root_domain() { return &g_domain; }
FUZZ_EXPORT void* mono_domain_assembly_open(void*, const char*) { return &g_assembly; }
FUZZ_EXPORT void* mono_assembly_get_image(void*) { return &g_image; }
// A null namespace or name compares as an empty string, so null with "KELEngine" finds class 1.
FUZZ_EXPORT void* mono_class_from_name(void*, const char* nameSpace, const char* name) {
  for (FuzzClass& k : g_runtime.classes)
    if (!std::strcmp(k.nameSpace, nameSpace ? nameSpace : "") && !std::strcmp(k.name, name ? name : "")) return &k;
  return nullptr;
}
// The iterator holds the next index to examine, stored as a pointer, and must start null. For
// class 1 it goes from 0 to 2, 8, 14 and 20; the next call finds nothing and leaves it unchanged,
// so further calls also return null.
FUZZ_EXPORT void* mono_class_get_methods(void* klass, void** iter) {
  size_t next = reinterpret_cast<size_t>(*iter);
  while (next < size_t(kMethods) && g_runtime.methods[next].klass != klass) ++next;
  if (next >= size_t(kMethods)) return nullptr;
  *iter = reinterpret_cast<void*>(next + 1);
  return &g_runtime.methods[next];
}
// Runs the method as the runtime would: its enter and leave events.
FUZZ_EXPORT void* mono_runtime_invoke(void* m, void*, void**, void**) {
  // Leave always follows enter, and the exception slot is left untouched.
  if (g_runtime.enter) g_runtime.enter(g_runtime.record, m);
  if (g_runtime.leave) g_runtime.leave(g_runtime.record, m);
  return nullptr;
}
FUZZ_EXPORT void* mono_string_new(void*, const char*) { return &g_domain; }
FUZZ_EXPORT void* mono_get_byte_class() { return &g_runtime.classes[0]; }
// One byte array at a time, as the bootstrap uses it.
FUZZ_EXPORT void* mono_array_new(void*, void*, uintptr_t n) {
  // One buffer serves all arrays, so a new array invalidates addresses taken from the previous
  // one.
  static std::string bytes;
  if (n > (64u << 20)) return nullptr;
  // The extra zero byte keeps the contents terminated when read as text.
  bytes.assign(n + 1, '\0');
  g_arrayBytes = bytes.data();
  return g_array;
}
// The array argument is ignored in favour of the latest buffer; null means none was made yet.
FUZZ_EXPORT char* mono_array_addr_with_size(void*, int32_t size, uintptr_t index) {
  return g_arrayBytes ? g_arrayBytes + size_t(size) * index : nullptr;
}
FUZZ_EXPORT void mono_stack_walk_no_il() {}
