// fuzz_runtime.h - the stand-in Mono runtime the export fuzzer binds: what kel installed in it,
// and pools of methods and objects whose events the fuzzer raises.
#pragma once
#include <cstdint>

namespace kel::fuzz {

using MethodFn = void (*)(void* profiler, void* method);
using GcFn = void (*)(void* profiler, int32_t event, int32_t generation);
using AllocFn = void (*)(void* profiler, void* object, void* klass);

struct FuzzClass {
  const char* nameSpace;
  const char* name;
};
struct FuzzMethod {
  FuzzClass* klass;
  const char* name;
  const char* fullName;
};
struct FuzzObject {
  uint32_t size;
  int32_t alive;
};

constexpr int kMethods = 24;
constexpr int kClasses = 6;
constexpr int kObjects = 64;

struct FuzzRuntime {
  void* record = nullptr;  // the profiler record kel installed
  MethodFn enter = nullptr, leave = nullptr, begin = nullptr, end = nullptr, exceptionLeave = nullptr;
  GcFn gc = nullptr;
  AllocFn allocation = nullptr;
  uint32_t events = 0;
  int64_t heapUsed = 1 << 20, heapSize = 4 << 20;
  FuzzClass classes[kClasses];
  FuzzMethod methods[kMethods];
  FuzzObject objects[kObjects];
};

}  // namespace kel::fuzz

extern "C" kel::fuzz::FuzzRuntime* fuzz_runtime();
// Raises one runtime event through the callback kel installed for it, if any: 0 enter, 1 leave,
// 2 invoke begin, 3 invoke end, 4 exception leave (method), 5 allocation (object, klass),
// 6 collection event (x event, y generation).
extern "C" void fuzz_raise(int kind, void* method, void* object, void* klass, int32_t x, int32_t y);
