// method_sampling.cpp - MethodEnter/MethodLeave with the CPU profile modes, and GcEvent.
#include "mono/method_sampling.h"

#include "engine/engine_samples.h"
#include "mono/allocation_tracking.h"
#include "mono/calibration.h"
#include "output/tree_writer.h"
#include "platform/platform.h"
#include "plugin/exports.h"
#include "plugin/settings.h"

namespace kel::mono {

uint8_t depthSkip[kDepthSkipSize];
uint32_t hotDepth = 0;
bool methodEventsWanted = false;

namespace {
inline bool OnMainThread() { return platform::CurrentThreadId() == MainThread(); }

// The main profile is one object for the life of the process, whichever thread is main, so
// the method callbacks keep it rather than look it up at every event.
ThreadProfile* g_mainProfile = nullptr;
inline ThreadProfile* Main() {
  if (!g_mainProfile) g_mainProfile = GetThreadProfile(MainThread());
  return g_mainProfile;
}

inline uint64_t KeyOf(MonoMethod* method) { return uint64_t(reinterpret_cast<uintptr_t>(method)); }

// The node each method entered last, for the methods met lately: a method called again from
// the same caller (a frame's many updates, a loop's callees) finds its node without a search
// among the caller's children. Nodes live as long as the process, so a stale entry is only a
// miss.
struct EnterHint {
  uint64_t method = 0;
  MonoMethodCallNode* node = nullptr;
};
constexpr int kHintBits = 10;
EnterHint g_hints[1 << kHintBits];

inline MonoMethodCallNode** HintFor(uint64_t key) {
  EnterHint& h = g_hints[(key * 0x9E3779B97F4A7C15ull) >> (64 - kHintBits)];
  if (h.method != key) {
    h.method = key;
    h.node = nullptr;
  }
  return &h.node;
}

// A "(wrapper ...)" method whose node has been written once.
inline bool IsSkippedWrapper(MonoMethod* method) {
  return method && skipWrappers && IsWrapperId(uint32_t(KeyOf(method)));
}

inline bool IsFiltered(MonoMethod* method) {
  return ignoredMethods.Contains(KeyOf(method)) || IsSkippedWrapper(method);
}

// Mode 3 means method events off, also for runtimes that deliver them regardless of the mask.
inline bool EventsOff() { return !methodEventsWanted || MethodEventsOff(); }

// Depth tracking of the shallow and skip-hot modes (any mode but everything): true when skipped.
bool SkipAtNewDepth(MonoMethod* method, int32_t mode) {
  const uint32_t depth = ++callDepth;
  bool skip = false;
  if (mode == kCpuShallow) {
    skip = depth > 3 || IsFiltered(method);
  } else if (mode == kCpuSkipHot) {
    if (hotDepth != 0 && depth > hotDepth) {
      skip = true;
    } else {
      skip = hotMethods.count(KeyOf(method)) != 0;
      hotDepth = skip ? depth : 0;
    }
  }
  if (depth >= kDepthSkipSize) return true;
  depthSkip[depth] = skip ? 1 : 0;
  return skip;
}

// The leave side of SkipAtNewDepth: true when the entry was skipped or is unknown.
bool SkipAtLeftDepth() {
  const uint32_t depth = callDepth;
  if (depth == 0) return true;
  callDepth = depth - 1;
  return depth >= kDepthSkipSize || depthSkip[depth] != 0;
}
}  // namespace

void MethodEnter(MonoProfiler*, MonoMethod* method) {
  if (!OnMainThread() || EventsOff()) return;
  if (enterLeaveMode.load(std::memory_order_relaxed)) {
    const int32_t mode = cpuProfileMode;
    if (mode != kCpuShallow && IsFiltered(method)) return;
    if (mode != kCpuEverything && SkipAtNewDepth(method, mode)) return;
  }
  const uint64_t key = KeyOf(method);
  EnterChild(Main(), key, false, HintFor(key));
}

void MethodLeave(MonoProfiler*, MonoMethod* method) {
  if (!OnMainThread() || EventsOff()) return;
  if (enterLeaveMode.load(std::memory_order_relaxed)) {
    const int32_t mode = cpuProfileMode;
    if (mode != kCpuShallow && IsFiltered(method)) return;
    if (mode != kCpuEverything && SkipAtLeftDepth()) return;
  }
  LeaveCurrent(Main(), KeyOf(method));
}

void GcEvent(MonoProfiler*, int32_t event, int32_t) {
  const int32_t mode = ProfilingMode();
  if (mode == kProfilingMethods) {
    if (!OnMainThread()) return;
    if (event == kGcEventStart)
      KELEnginePushSample("GC.Collect");
    else if (event == kGcEventEnd)
      KELEnginePopSample();
  } else if (mode == kProfilingAllocations) {
    if (event == kGcEventMarkEnd || event == kGcEventPostStartWorldUnlocked) SweepDeadObjects();
  }
}

}  // namespace kel::mono
