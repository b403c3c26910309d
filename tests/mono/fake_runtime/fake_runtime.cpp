// fake_runtime.cpp - a stand-in Mono runtime library with the older profiler calls. Built twice:
// with method-invoke callbacks (FAKE_METHOD_INVOKE) and with enter/leave callbacks only.
#include "fake_runtime.h"

#include <cstring>

// C linkage keeps the plain Mono names, so the functions can be looked up by name; default
// visibility exports them even in a build that hides symbols.
#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

using kel::fake::FakeMethod;
using kel::fake::FakeState;

namespace {
// One state for the whole library; nothing in here resets it.
FakeState g_state;
// Used only for their addresses, as distinct handles.
int g_domain, g_wrapperAssembly, g_callBackAssembly, g_wrapperImage, g_callBackImage, g_engineClass, g_profilerClass;

// The order matters: Run takes index 1 to be PushSample, and mono_class_get_methods has the length
// 3 written in.
FakeMethod g_engineMethods[] = {{"KELEngine:StaticInit ()"}, {"KELEngine:PushSample (string)"},
                                {"KELEngine:PopSample ()"}};
FakeMethod g_profilerMethods[] = {{"KelCallBack.Profiler:CheckAllApi ()"}};
// Not among the class's methods, so enumeration does not return it; it is reached through
// fake_method and in Run.
FakeMethod g_pushWrapper = {"(wrapper managed-to-native) KELEngine:KELEnginePushSample (string)"};

// Events the runtime would raise while running m.
void Run(FakeMethod* m) {
  // For PushSample the events are enter, wrapper enter, wrapper leave, leave; other methods raise
  // one enter and one leave. The callbacks are read from the state before each call, so a pair
  // replaced inside a callback takes effect from the next event. The begin and end callbacks are
  // not raised here.
  if (g_state.enter) g_state.enter(g_state.record, m);
  if (m == &g_engineMethods[1] && g_state.enter) {
    g_state.enter(g_state.record, &g_pushWrapper);
    if (g_state.leave) g_state.leave(g_state.record, &g_pushWrapper);
  }
  if (g_state.leave) g_state.leave(g_state.record, m);
}
}  // namespace

// Gives the live state, not a snapshot: tests can read what was installed and set what the runtime
// reports.
FAKE_EXPORT FakeState* fake_state() { return &g_state; }

// The name must match exactly, parameters included; an unknown one gives null.
FAKE_EXPORT FakeMethod* fake_method(const char* fullName) {
  for (FakeMethod& m : g_engineMethods)
    if (!std::strcmp(m.fullName, fullName)) return &m;
  for (FakeMethod& m : g_profilerMethods)
    if (!std::strcmp(m.fullName, fullName)) return &m;
  return std::strcmp(g_pushWrapper.fullName, fullName) ? nullptr : &g_pushWrapper;
}

FAKE_EXPORT void mono_profiler_install(void* record, void (*)(void*)) {
  ++g_state.installs;
  // Kept because Run passes it as the first argument of each event.
  g_state.record = record;
}
FAKE_EXPORT uint32_t mono_profiler_get_events() { return g_state.events; }
// The mask goes to a field of its own and does not change what mono_profiler_get_events returns,
// so a test can compare the two.
FAKE_EXPORT void mono_profiler_set_events(uint32_t mask) {
  g_state.setEvents = mask;
  ++g_state.setEventsCalls;
}
FAKE_EXPORT void mono_profiler_install_gc(void* callback, void*) { g_state.gcCallback = callback; }
FAKE_EXPORT void mono_profiler_install_allocation(void* callback) { g_state.allocationCallback = callback; }
// Replaces both callbacks at once; a null one just raises no event.
FAKE_EXPORT void mono_profiler_install_enter_leave(kel::fake::MethodFn enter, kel::fake::MethodFn leave) {
  g_state.enter = enter;
  g_state.leave = leave;
  ++g_state.enterLeaveInstalls;
}
// Only the middle callback, for methods left by an exception, is kept.
FAKE_EXPORT void mono_profiler_install_exception(void*, kel::fake::MethodFn leave, void*) {
  g_state.exceptionLeave = leave;
}
#ifdef FAKE_METHOD_INVOKE
// In the build without the macro this symbol does not exist, so a lookup by name fails there.
FAKE_EXPORT void mono_profiler_install_method_invoke(kel::fake::MethodFn begin, kel::fake::MethodFn end) {
  g_state.begin = begin;
  g_state.end = end;
}
#endif

// Returns the string held in the table, which the caller must not free or change.
FAKE_EXPORT char* mono_method_full_name(FakeMethod* m, int32_t) { return const_cast<char*>(m->fullName); }
FAKE_EXPORT void* mono_domain_get() { return &g_domain; }
FAKE_EXPORT void* mono_get_root_domain() { return &g_domain; }
FAKE_EXPORT void* mono_domain_assembly_open(void*, const char* name) {
  if (!std::strcmp(name, "KELWrapper_Windows")) return &g_wrapperAssembly;
  // Found only when the test has set hasCallBackAssembly.
  if (!std::strcmp(name, "KelCallBack") && g_state.hasCallBackAssembly) return &g_callBackAssembly;
  return nullptr;
}
FAKE_EXPORT void* mono_assembly_get_image(void* assembly) {
  return assembly == &g_wrapperAssembly ? &g_wrapperImage : &g_callBackImage;
}
FAKE_EXPORT void* mono_class_from_name(void* image, const char* nameSpace, const char* name) {
  // KELEngine is in the global namespace, so the namespace must be an empty string, not null.
  if (image == &g_wrapperImage && !*nameSpace && !std::strcmp(name, "KELEngine")) return &g_engineClass;
  if (image == &g_callBackImage && !std::strcmp(nameSpace, "KelCallBack") && !std::strcmp(name, "Profiler"))
    return &g_profilerClass;
  return nullptr;
}
FAKE_EXPORT FakeMethod* mono_class_get_methods(void* klass, void** iter) {
  FakeMethod* first = klass == &g_engineClass ? g_engineMethods : g_profilerMethods;
  // Has to follow the array sizes when methods are added.
  size_t count = klass == &g_engineClass ? 3 : 1;
  // The iterator carries the next index; null counts as 0, and null is returned past the end.
  size_t next = reinterpret_cast<size_t>(*iter);
  if (next >= count) return nullptr;
  *iter = reinterpret_cast<void*>(next + 1);
  return first + next;
}
FAKE_EXPORT void* mono_runtime_invoke(FakeMethod* m, void*, void**, void**) {
  // Only the first eight names are kept, while the counter goes on: after ten calls it is 10 with
  // eight names stored.
  if (g_state.invokes < 8) g_state.invoked[g_state.invokes] = m->fullName;
  ++g_state.invokes;
  // The events are raised before the invoke returns, as if the method had run. Neither arguments
  // nor exception slot are touched.
  Run(m);
  return nullptr;
}
// The text is dropped; callers get only a non-null pointer.
FAKE_EXPORT void* mono_string_new(void*, const char*) { return &g_domain; }
