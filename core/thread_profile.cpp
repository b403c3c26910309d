// thread_profile.cpp - the profile table, the main-profile cache and the cursor steps.
#include "core/thread_profile.h"

#include <atomic>

#include "core/sample_clock.h"

namespace kel {

namespace {
// Key 0 is the main thread's profile, key 1 everybody else's: walked main first.
std::map<uint64_t, ThreadProfile*>* g_profileTable = new std::map<uint64_t, ThreadProfile*>;
platform::NamedLock* g_getLock = new platform::NamedLock("get");
}  // namespace

std::atomic<ThreadProfile*> detail::g_mainProfile{nullptr};

ThreadProfile::ThreadProfile() {
  gcTree.kind = kGcTree;
  allocTree.longFormat = 1;
  allocTree.kind = kAllocTree;
  cpuTree.kind = kCpuTree;
}

ThreadProfile* detail::LookUpProfile(uint64_t threadId) {
  bool isMain = threadId == MainThread();
  platform::LockGuard guard(*g_getLock);
  ThreadProfile*& slot = (*g_profileTable)[isMain ? 0 : 1];
  if (!slot) {
    slot = new ThreadProfile;
    slot->threadId = threadId;
  }
  if (isMain) detail::g_mainProfile.store(slot, std::memory_order_release);
  return slot;
}

int SnapshotProfiles(ThreadProfile* out[2]) {
  platform::LockGuard guard(*g_getLock);
  int n = 0;
  for (const auto& entry : *g_profileTable)
    if (entry.second && n < 2) out[n++] = entry.second;
  return n;
}

void PrepareTemplate(ThreadProfile* profile, uint64_t key, bool named) { profile->pushTemplate.Load(key, named); }

void ChargeElapsed(ThreadProfile* profile) {
  Interval e = ElapsedInterval();
  if (profile->cursor) profile->cursor->AddTime(e);
}

void EnterChild(ThreadProfile* profile, uint64_t key, bool named, MonoMethodCallNode** hint) {
  Interval e = ElapsedInterval();
  MonoMethodCallNode* cursor = profile->cursor;
  if (cursor) cursor->AddTime(e);
  PrepareTemplate(profile, key, named);
  MonoMethodCallNode* parent = cursor ? cursor : &profile->cpuTree.root;
  MonoMethodCallNode* child = hint ? FindOrCreateChildHinted(parent, &profile->pushTemplate, hint)
                                   : FindOrCreateChild(parent, &profile->pushTemplate, false);
  profile->cursor = child;
  if (child) ++child->count;
  RestartClock();
}

void PopToParent(ThreadProfile* profile) {
  MonoMethodCallNode* cursor = profile->cursor;
  if (!cursor) return;
  MonoMethodCallNode* parent = cursor->parent;
  profile->cursor = parent == &profile->cpuTree.root ? nullptr : parent;
}

}  // namespace kel
