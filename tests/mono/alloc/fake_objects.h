// fake_objects.h - a stand-in runtime for allocation tracking: methods, classes and objects
// are plain structs, and g_mono points at functions that read them.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "core/thread_profile.h"
#include "fixtures/files.h"
#include "mono/allocation_tracking.h"
#include "mono/mono_api.h"
#include "platform/platform.h"
#include "plugin/settings.h"
#include "tests/support/case_paths.h"

namespace kel::test {

// Holds bare pointers, so the strings must outlive the class; literals do.
struct FakeClass {
  const char* nameSpace;
  const char* name;
};
// A method is identified by its address, so it must not move once it has been entered.
struct FakeMethod {
  FakeClass* klass;
  const char* name;
  std::string fullName;  // "Ns.Class:name ()"
};
// Clearing alive makes the object garbage for the next sweep. The struct itself stays, so its
// address can be allocated again.
struct FakeObject {
  uint32_t size;
  bool alive = true;
};

// Counts calls of the fake mono_gc_collect; UseFakeRuntime does not set it back.
inline int g_collections = 0;

// These three only relabel pointers. The fake functions cast them back before reading.
inline mono::MonoMethod* M(FakeMethod* m) { return reinterpret_cast<mono::MonoMethod*>(m); }
inline mono::MonoClass* C(FakeClass* c) { return reinterpret_cast<mono::MonoClass*>(c); }
inline mono::MonoObject* O(FakeObject* o) { return reinterpret_cast<mono::MonoObject*>(o); }
// Keeps the low 32 bits of the address, the form in which tests look up tree nodes: 0x7f0012345678
// gives 0x12345678.
inline uint32_t IdOf(const void* p) { return uint32_t(reinterpret_cast<uintptr_t>(p)); }

// Fills g_mono with the fake functions and starts allocation tracking on this thread.
inline void UseFakeRuntime(bool withIsAlive = true) {
  using namespace mono;
  // Clears everything first, so functions not set below are null. Without withIsAlive,
  // mono_object_is_alive is one of them.
  g_mono = {};
  g_mono.mono_method_get_class = [](MonoMethod* m) { return C(reinterpret_cast<FakeMethod*>(m)->klass); };
  g_mono.mono_method_get_name = [](MonoMethod* m) { return reinterpret_cast<FakeMethod*>(m)->name; };
  g_mono.mono_method_full_name = [](MonoMethod* m, int32_t) {
    // Points into the FakeMethod, which still owns the string.
    return const_cast<char*>(reinterpret_cast<FakeMethod*>(m)->fullName.c_str());
  };
  g_mono.mono_class_get_name = [](MonoClass* c) { return reinterpret_cast<FakeClass*>(c)->name; };
  g_mono.mono_class_get_namespace = [](MonoClass* c) { return reinterpret_cast<FakeClass*>(c)->nameSpace; };
  g_mono.mono_object_get_size = [](MonoObject* o) { return reinterpret_cast<FakeObject*>(o)->size; };
  if (withIsAlive)
    g_mono.mono_object_is_alive = [](MonoObject* o) { return int32_t(reinterpret_cast<FakeObject*>(o)->alive); };
  // The sweep runs on the calling thread and is over when the call returns.
  g_mono.mono_gc_collect = [](int32_t) {
    ++g_collections;
    SweepDeadObjects();
  };
  g_mono.mono_gc_max_generation = [] { return int32_t(1); };
  g_mono.mono_stack_walk_no_il = [] {};  // present
  // Whichever thread calls this becomes the main thread for the profiler.
  mainThreadId.store(platform::CurrentThreadId());
  profilingMode.store(kProfilingAllocations);
  // Set last, when the functions, thread id and mode are in place.
  g_started.store(true);
}

// A pool of methods of one class, named Method0..MethodN-1.
struct MethodPool {
  // The methods point at this klass and into names, so a copied pool would still refer to the
  // original.
  FakeClass klass;
  std::vector<FakeMethod> methods;
  MethodPool(const char* nameSpace, const char* className, int n) : klass{nameSpace, className}, methods(n) {
    for (int i = 0; i < n; ++i) {
      methods[i].klass = &klass;
      names.push_back("Method" + std::to_string(i));
      methods[i].name = nullptr;
    }
    // A second loop, because names may reallocate while it grows and short strings move with it;
    // pointers taken earlier would dangle.
    for (int i = 0; i < n; ++i) {
      methods[i].name = names[i].c_str();
      // Namespace "Game" and class "A" give "Game.A:Method0 ()"; an empty namespace gives
      // "A:Method0 ()".
      methods[i].fullName = std::string(nameSpace) + (*nameSpace ? "." : "") + className + ":" + names[i] + " ()";
    }
  }
  std::vector<std::string> names;
  mono::MonoMethod* operator[](int i) { return M(&methods[i]); }
};

inline void Enter(mono::MonoMethod* m) { mono::ThreadStackEnter(nullptr, m); }
// Passes no method, so the callback cannot learn from its arguments which frame is left.
inline void Leave() { mono::ThreadStackLeave(nullptr, nullptr); }
inline void Allocate(FakeObject* o, FakeClass* c) { mono::AllocationEvent(nullptr, O(o), C(c)); }

// Ids along the touched path below root: the one touched child at each level.
inline std::vector<uint32_t> TouchedPath(const MonoMethodCallNode& root) {
  std::vector<uint32_t> ids;
  const MonoMethodCallNode* node = &root;
  for (;;) {
    const MonoMethodCallNode* next = nullptr;
    for (const auto& child : node->children)
      if (child.second->touched) next = child.second;
    // The root's own id is not included, so a tree with no touched child gives an empty list.
    if (!next) return ids;
    ids.push_back(next->id);
    node = next;
  }
}

}  // namespace kel::test
