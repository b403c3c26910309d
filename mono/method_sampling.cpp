// method_sampling.cpp - MethodEnter/MethodLeave with the CPU profile modes, and GcEvent.
#include "mono/method_sampling.h"

#include "engine/engine_samples.h"
#include "mono/allocation_tracking.h"
#include "mono/calibration.h"
#include "mono/wrapper_ids.h"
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

inline MonoMethodCallNode* CursorOrRoot(ThreadProfile* profile) {
  return profile->cursor ? profile->cursor : &profile->cpuTree.root;
}

// What the filters' verdicts depend on. Both sets only grow and the wrapper switch is only
// turned on, so an unchanged state means an unchanged verdict for every method.
inline uint64_t FilterState() {
  return uint64_t(uint32_t(ignoredMethods->size())) | uint64_t(skipWrappers) << 32 | uint64_t(wrapperIdCount) << 33;
}
constexpr uint64_t kUnchecked = ~uint64_t(0);  // no state FilterState gives

// The filters, asked of the sets: a method the calibration met, or a "(wrapper ...)" method
// whose node has been written once.
bool IsFiltered(uint64_t key) {
  return ignoredMethods->Contains(key) || (key && skipWrappers && IsWrapperId(uint32_t(key)));
}

// The child entered last for a (parent, method) pair met lately, and the filter state in
// which its method last passed the filters. A call made again from the same caller (a
// frame's many updates, a loop's callees, each level of a recursion) finds its node and its
// verdict here, without a search among the caller's children or a set lookup. Nodes live
// as long as the process, so a stale entry is only a miss.
struct Edge {
  MonoMethodCallNode* child = nullptr;
  uint64_t state = kUnchecked;
};
constexpr int kEdgeBits = 10;
Edge g_edges[1 << kEdgeBits];

inline Edge& EdgeFor(const MonoMethodCallNode* parent, uint64_t key) {
  const uint64_t mixed = key ^ uint64_t(reinterpret_cast<uintptr_t>(parent)) << 7;
  return g_edges[(mixed * 0x9E3779B97F4A7C15ull) >> (64 - kEdgeBits)];
}

// Whether the method of key passes the filters; on a pass, *state is the state it passed in.
inline bool Passes(const Edge& edge, const MonoMethodCallNode* parent, uint64_t key, uint64_t* state) {
  const uint64_t now = FilterState();
  const MonoMethodCallNode* known = edge.child;
  const bool vouched = known && edge.state == now && known->key == key && known->parent == parent;
  if (!vouched && IsFiltered(key)) return false;
  *state = now;
  return true;
}

// At a leave the cursor is normally the leaving method's node, whose edge then vouches.
inline bool PassesAtLeave(ThreadProfile* profile, uint64_t key) {
  MonoMethodCallNode* current = profile ? profile->cursor : nullptr;
  if (current && current->key == key) {
    const Edge& edge = EdgeFor(current->parent, key);
    if (edge.child == current && edge.state == FilterState()) return true;
  }
  return !IsFiltered(key);
}

// Mode 3 means method events off, also for runtimes that deliver them regardless of the mask.
inline bool EventsOff() { return !methodEventsWanted || MethodEventsOff(); }

// Depth tracking of the shallow and skip-hot modes (any mode but everything): true when skipped.
bool SkipAtNewDepth(const Edge& edge, const MonoMethodCallNode* parent, uint64_t key, int32_t mode, uint64_t* state) {
  const uint32_t depth = ++callDepth;
  bool skip = false;
  if (mode == kCpuShallow) {
    skip = depth > 3 || !Passes(edge, parent, key, state);
  } else if (mode == kCpuSkipHot) {
    if (hotDepth != 0 && depth > hotDepth) {
      skip = true;
    } else {
      skip = hotMethods->count(key) != 0;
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

// EnterChild for a method, with edge's node as the hint; edge then holds the child and the
// filter state the method passed in.
inline void EnterMethod(ThreadProfile* profile, Edge& edge, uint64_t key, uint64_t state) {
  EnterChild(profile, key, false, &edge.child);
  edge.state = state;
}

// LeaveCurrent, with the plain case of a method node closing done in place.
inline void LeaveMethod(ThreadProfile* profile, uint64_t key) {
  MonoMethodCallNode* current = profile->cursor;
  if (!current || current->named || !key || cpuProfileMode == kCpuSkipHot) return LeaveCurrent(profile, key);
  current->AddTime(ElapsedInterval());
  PopToParent(profile);
  RestartClock();
}
}  // namespace

void MethodEnter(MonoProfiler*, MonoMethod* method) {
  if (!OnMainThread() || EventsOff()) return;
  const uint64_t key = KeyOf(method);
  ThreadProfile* profile = g_mainProfile;  // null before the first accepted event
  MonoMethodCallNode* parent = profile ? CursorOrRoot(profile) : nullptr;
  Edge* edge = &EdgeFor(parent, key);
  uint64_t state = kUnchecked;
  if (enterLeaveMode.load(std::memory_order_relaxed)) {
    const int32_t mode = cpuProfileMode;
    if (mode != kCpuShallow && !Passes(*edge, parent, key, &state)) return;
    if (mode != kCpuEverything && SkipAtNewDepth(*edge, parent, key, mode, &state)) return;
  }
  if (!profile) {
    profile = Main();
    parent = CursorOrRoot(profile);
    edge = &EdgeFor(parent, key);
  }
  EnterMethod(profile, *edge, key, state);
}

void MethodLeave(MonoProfiler*, MonoMethod* method) {
  if (!OnMainThread() || EventsOff()) return;
  const uint64_t key = KeyOf(method);
  if (enterLeaveMode.load(std::memory_order_relaxed)) {
    const int32_t mode = cpuProfileMode;
    if (mode != kCpuShallow && !PassesAtLeave(g_mainProfile, key)) return;
    if (mode != kCpuEverything && SkipAtLeftDepth()) return;
  }
  LeaveMethod(Main(), key);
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
