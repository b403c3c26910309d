// thread_profile.cpp - the profile table, the main-profile cache and the cursor steps.
#include "core/thread_profile.h"

#include <atomic>

#include "core/forever.h"
#include "core/sample_clock.h"

namespace kel {

namespace {
// Key 0 is the main thread's profile, key 1 everybody else's: walked main first.
Forever<std::map<uint64_t, ThreadProfile*>> g_profileTable;
Forever<platform::NamedLock> g_getLock{"get"};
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
    // The shared profile keeps the id of the first non-main thread that got here; later threads
    // reuse the slot and leave it unchanged.
    slot->threadId = threadId;
  }
  // Release pairs with the acquire load in GetThreadProfile, so a thread that skips the lock sees
  // a fully built profile.
  if (isMain) detail::g_mainProfile.store(slot, std::memory_order_release);
  return slot;
}

int SnapshotProfiles(ThreadProfile* out[2]) {
  platform::LockGuard guard(*g_getLock);
  int n = 0;
  // Map order puts key 0 first, but when only the shared profile exists it lands in out[0].
  for (const auto& entry : *g_profileTable)
    if (entry.second && n < 2) out[n++] = entry.second;
  return n;
}

// This leaves the clock's last tick alone: without a RestartClock afterwards, the next charge
// counts the same span again.
void ChargeElapsed(ThreadProfile* profile) {
  Interval e = ElapsedInterval();
  if (profile->cursor) profile->cursor->AddTime(e);
}

MonoMethodCallNode* detail::DescendByTemplate(ThreadProfile* profile, MonoMethodCallNode* parent, uint64_t key,
                                              bool named, MonoMethodCallNode** hint) {
  // Both searches get the key only through the template, so it must be loaded first.
  PrepareTemplate(profile, key, named);
  return hint ? FindOrCreateChildHinted(parent, &profile->pushTemplate, hint)
              : FindOrCreateChild(parent, &profile->pushTemplate, false);
}

}  // namespace kel
