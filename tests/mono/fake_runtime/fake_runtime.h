// fake_runtime.h - what a test sees of the fake Mono runtime: the calls kel made into it.
#pragma once
#include <cstdint>

namespace kel::fake {

using MethodFn = void (*)(void*, void*);

// A method of the fake runtime: its full name with signature.
struct FakeMethod {
  const char* fullName;
};

struct FakeState {
  int installs = 0;          // mono_profiler_install calls
  void* record = nullptr;    // the record given to it
  uint32_t events = 0;       // the mask mono_profiler_get_events reports
  uint32_t setEvents = 0;    // the last mask kel set
  int setEventsCalls = 0;
  void* gcCallback = nullptr;
  void* allocationCallback = nullptr;
  MethodFn enter = nullptr, leave = nullptr;             // enter/leave pair
  MethodFn begin = nullptr, end = nullptr;               // method-invoke pair
  MethodFn exceptionLeave = nullptr;
  int enterLeaveInstalls = 0;
  int invokes = 0;           // mono_runtime_invoke calls
  const char* invoked[8] = {};
  bool hasCallBackAssembly = true;
};

}  // namespace kel::fake

// Exported by the fake library; tests look it up with dlsym.
extern "C" kel::fake::FakeState* fake_state();
// Methods the fake's KELEngine and KelCallBack.Profiler classes hold, and one that the
// wrapper's push passes through on its way to the plug-in.
extern "C" kel::fake::FakeMethod* fake_method(const char* fullName);
