// allocation_tracking.cpp - charges managed allocations to their call paths; the sweep.
#include "mono/allocation_tracking.h"

#include <algorithm>
#include <atomic>
#include <map>

#include "core/forever.h"
#include "core/thread_profile.h"
#include "mono/method_names.h"
#include "mono/thread_stacks.h"
#include "platform/platform.h"
#include "plugin/settings.h"

namespace kel::mono {

namespace {

// Profiles that may hold objects, for the sweep: it runs inside a collection and must not
// wait for the profile table's lock, which a thread that the collection stopped may hold.
std::atomic<ThreadProfile*> g_tracked[2];

void Track(ThreadProfile* profile) {
  for (std::atomic<ThreadProfile*>& slot : g_tracked) {
    ThreadProfile* seen = nullptr;
    if (slot.compare_exchange_strong(seen, profile) || seen == profile) return;
  }
}

// userFrameCache: one verdict per method id, never cleared; a lock of its own, since both
// profiles consult it and it is never held together with another lock.
Forever<std::map<uint32_t, bool>> g_userFrameCache;
Forever<platform::NamedLock> g_userFrameLock{"userframe"};

// Only the main thread goes on, unless the multi-thread switch is set.
inline bool Gate(uint64_t thread) {
  return thread == MainThread() || g_multiThread.load(std::memory_order_relaxed);
}

// Takes a dead object's record out of its node's live counters. Under the profile's
// treeLock, like every other change of the counters, so that the writers, which hold it,
// see the two live counters of a node agree.
inline void Retire(const ObjectRecord& r) {
  r.node->value2 -= r.size;
  if (r.size) r.node->count2 -= 1;
}

ThreadProfile* ProfileOf(ThreadStack* stack, uint64_t thread) {
  const uint64_t main = MainThread();
  if (stack->profile && stack->profileMainThread == main) return stack->profile;
  ThreadProfile* profile = GetThreadProfile(thread);
  if (profile != stack->profile) {
    stack->nodesValid = 0;
    stack->cutLength = -1;
  }
  stack->profile = profile;
  stack->profileMainThread = main;
  Track(profile);
  return profile;
}

// Fills `accepted` up to the second entry from the top (the innermost frame is never
// examined). A frame's verdict is asked only while no frame below it is accepted, which is
// exactly the outermost-inward scan that stops at the first user frame.
void ResolveVerdicts(ThreadStack* s) {
  const uint32_t examined = s->depth ? s->depth - 1 : 0;
  for (uint32_t i = s->verdictsValid; i < examined; ++i) {
    const int32_t below = i ? s->frames[i - 1].accepted : -1;
    s->frames[i].accepted = below >= 0 ? below : UserFrameVerdict(s->frames[i].method) ? int32_t(i) : -1;
  }
  if (s->verdictsValid < examined) s->verdictsValid = examined;
}

// allocTree node of the whole stack. Under treeLock.
MonoMethodCallNode* AllocPath(ThreadProfile* p, ThreadStack* s) {
  if (!s->depth) return &p->allocTree.root;
  // The kept prefix is touched first, as a walk from the root would.
  if (s->nodesValid) TouchPath(s->frames[std::min(s->nodesValid, s->depth) - 1].allocNode);
  for (uint32_t i = s->nodesValid; i < s->depth; ++i) {
    MonoMethodCallNode* parent = i ? s->frames[i - 1].allocNode : &p->allocTree.root;
    p->stackTemplate.Load(s->frames[i].method, false);
    s->frames[i].allocNode = FindOrCreateChild(parent, &p->stackTemplate, true);
  }
  if (s->nodesValid < s->depth) s->nodesValid = s->depth;
  MonoMethodCallNode* node = s->frames[s->depth - 1].allocNode;
  TouchPath(node);
  return node;
}

// gcTree node of the cut path: the 4 outermost frames and the 6 frames from the cut frame
// outward, where the cut frame is the outermost user frame (or the innermost frame when
// there is none). Under treeLock; verdicts resolved beforehand.
MonoMethodCallNode* CutPath(ThreadProfile* p, ThreadStack* s) {
  const int n = int(s->depth);
  if (n == 0) return &p->gcTree.root;
  const int accepted = n >= 2 ? s->frames[n - 2].accepted : -1;
  const int cut = accepted >= 0 ? accepted : n - 1;  // bottom-first index of the cut frame
  uint64_t path[kMaxCutFrames];
  int length = 0;
  // Frames 0..3 and cut-5..cut, without walking the frames between them.
  const int outer = std::min(cut + 1, 4);
  for (int b = 0; b < outer; ++b) path[length++] = s->frames[b].method;
  for (int b = std::max(outer, cut - 5); b <= cut; ++b) path[length++] = s->frames[b].method;

  bool same = s->cutLength == length;
  for (int i = 0; same && i < length; ++i) same = s->cutPath[i] == path[i];
  if (same) {
    TouchPath(s->cutNode);
    return s->cutNode;
  }
  MonoMethodCallNode* node = &p->gcTree.root;
  for (int i = 0; i < length; ++i) {
    p->stackTemplate.Load(path[i], false);
    node = FindOrCreateChild(node, &p->stackTemplate, true);
    s->cutPath[i] = path[i];
  }
  s->cutLength = length;
  s->cutNode = node;
  return node;
}

}  // namespace

bool UserFrameVerdict(uint64_t method) {
  const uint32_t id = uint32_t(method);
  {
    platform::LockGuard guard(*g_userFrameLock);
    auto it = g_userFrameCache->find(id);
    if (it != g_userFrameCache->end()) return it->second;
  }
  // Asked outside the lock: the test calls into the runtime.
  const bool verdict = IsUserMethod(method);
  platform::LockGuard guard(*g_userFrameLock);
  return g_userFrameCache->emplace(id, verdict).first->second;
}

void ThreadStackEnter(MonoProfiler*, MonoMethod* method) {
  const uint64_t thread = platform::CurrentThreadId();
  if (!Gate(thread)) return;
  OwnStack(thread)->Push(uint64_t(reinterpret_cast<uintptr_t>(method)));
}

void ThreadStackLeave(MonoProfiler*, MonoMethod*) {
  const uint64_t thread = platform::CurrentThreadId();
  if (!Gate(thread)) return;
  OwnStack(thread)->Pop();
}

void AllocationEvent(MonoProfiler*, MonoObject* object, MonoClass* klass) {
  const uint64_t thread = platform::CurrentThreadId();
  if (!Gate(thread) || !object) return;
  if (!g_mono.mono_stack_walk_no_il) return;
  ThreadStack* stack = OwnStack(thread);
  ThreadProfile* p = ProfileOf(stack, thread);
  const uint32_t size = g_mono.mono_object_get_size ? g_mono.mono_object_get_size(object) : 0;
  const uint32_t one = size ? 1 : 0;
  ResolveVerdicts(stack);

  MonoMethodCallNode* node;
  {
    platform::LockGuard guard(p->treeLock);
    node = AllocPath(p, stack);
    MonoMethodCallNode* cut = CutPath(p, stack);
    node->value += size;
    node->count += one;
    node->value2 += size;
    node->count2 += one;
    cut->value += size;
    cut->count += one;
    cut->value2 += size;
    cut->count2 += one;
  }
  // An address handed out again means the object that had it is gone (the runtimes kel
  // targets do not move objects): its record leaves the live counters now, not at a sweep
  // that may never come when the runtime cannot tell dead objects.
  ObjectRecord old;
  bool reused;
  {
    platform::LockGuard guard(p->objmapLock);
    reused = p->objectMap.Replace(reinterpret_cast<uintptr_t>(object), ObjectRecord{size, klass, node}, &old);
  }
  if (reused) {
    platform::LockGuard guard(p->treeLock);
    Retire(old);
  }
}

void SweepDeadObjects() {
  auto isAlive = g_mono.mono_object_is_alive;
  if (!isAlive) return;
  for (std::atomic<ThreadProfile*>& slot : g_tracked) {
    ThreadProfile* p = slot.load(std::memory_order_acquire);
    // The one place that holds both locks: it takes each only when it is free, so it never
    // waits (a thread the collection stopped may hold either) and no wait can form a cycle.
    if (!p || !p->treeLock.TryLock()) continue;
    if (p->objmapLock.TryLock()) {
      p->objectMap.RemoveIf([isAlive](uintptr_t address, ObjectRecord& r) {
        if (isAlive(reinterpret_cast<MonoObject*>(address))) return false;
        Retire(r);
        return true;
      });
      p->objmapLock.Unlock();
    }
    p->treeLock.Unlock();
  }
}

}  // namespace kel::mono
